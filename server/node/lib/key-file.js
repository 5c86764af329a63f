'use strict';
// A signing key file read by the client build's rules: exactly the 28 key bytes, none of them 0x00
// or 0xFF. A file whose last byte is a line ending is accepted with a warning. Messages name the
// file, sizes and offsets, never a key byte; they are the Java verifier's and command line's.

const fs = require('node:fs');

const KEY_LENGTH = 28;

/** A key file that is refused; the message says why. */
class KeyFileError extends Error {
  constructor(message) {
    super(message);
    this.name = 'KeyFileError';
  }
}

function wrongSize(name, size) {
  return new KeyFileError(name + ' holds ' + size + ' bytes; the signing key is exactly 28 bytes'
    + ' (a trailing newline is the usual cause of 29).');
}

/**
 * The key bytes of the file at `path` (a new Buffer), named `name` in messages. A warning (a key
 * whose last byte is a line ending) goes to `warn` as one line. A refused file's bytes are wiped.
 * KeyFileError when the file cannot be read or holds no valid key.
 */
function readKeyFile(path, name = String(path), warn = (line) => process.emitWarning(line, 'RuxoKeyFile')) {
  let bytes;
  try {
    const stat = fs.statSync(path);
    if (stat.isDirectory()) throw new KeyFileError('cannot read ' + name + ': Is a directory');
    // A regular file of the wrong size is refused without reading it.
    if (stat.isFile() && stat.size !== KEY_LENGTH) throw wrongSize(name, stat.size);
    bytes = fs.readFileSync(path);
  } catch (e) {
    if (e instanceof KeyFileError) throw e;
    if (e.code === 'ENOENT') throw new KeyFileError('no such file: ' + name);
    if (e.code === 'EACCES') throw new KeyFileError('cannot read ' + name + ': Permission denied');
    throw new KeyFileError('cannot read ' + name + ': ' + (e.code || e.message));
  }
  const refusal = refusalOf(bytes, name);
  if (refusal !== null) {
    bytes.fill(0);
    throw new KeyFileError(refusal);
  }
  const last = KEY_LENGTH - 1;
  if (bytes[last] === 0x0a || bytes[last] === 0x0d) {
    warn('warning: ' + name + ' ends in a line-ending byte (' + (bytes[last] === 0x0a ? '0x0A' : '0x0D')
      + ') at offset ' + last + '; if the key is 27 bytes and a newline, write it without the newline.');
  }
  return bytes;
}

// Why the file's bytes are no key, or null when they are one.
function refusalOf(bytes, name) {
  if (bytes.length !== KEY_LENGTH) return wrongSize(name, bytes.length).message;
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0) return name + ' has a 0x00 byte at offset ' + i + '; key bytes must not be zero.';
    if (bytes[i] === 0xff) {
      return name + ' has a 0xFF byte at offset ' + i + '; such a byte would cut the stored key short, so it is refused.';
    }
  }
  return null;
}

module.exports = { readKeyFile, KeyFileError, KEY_LENGTH };
