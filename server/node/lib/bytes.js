'use strict';
// Text as bytes. The verifier and the check work on "byte strings": JavaScript strings whose every
// char is one byte (U+0000 to U+00FF), as Node gives a request target and raw headers (latin1).
// Slicing and comparing them is cheap, and a char comparison is an unsigned byte comparison.

/**
 * The byte string of `text`: a Buffer read as latin1, or a string whose chars are all U+00FF or
 * below, returned as it is. Null for a string holding a char above U+00FF, which stands for no
 * byte. TypeError for anything else.
 */
function byteString(text) {
  if (typeof text === 'string') return isByteString(text) ? text : null;
  if (Buffer.isBuffer(text) || text instanceof Uint8Array) {
    return Buffer.from(text.buffer, text.byteOffset, text.byteLength).toString('latin1');
  }
  throw new TypeError('expected a Buffer or a string of the text\'s bytes (latin1), not ' + typeof text);
}

// Above U+00FF only where the string is not all one-byte chars; a test on the whole string is
// fast in V8 for the common case.
const ABOVE_LATIN1 = /[^\u0000-\u00ff]/;

function isByteString(s) {
  return !ABOVE_LATIN1.test(s);
}

/** True when every char of s[from, to) is ASCII (below 0x80). */
function isAscii(s, from = 0, to = s.length) {
  for (let i = from; i < to; ++i) if (s.charCodeAt(i) >= 0x80) return false;
  return true;
}

const HEX = '0123456789abcdef';

/** The value of a lower-case hex digit's char code, or -1. */
function lowerHexValue(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x61 + 10;
  return -1;
}

/** The value of a hex digit's char code in either case, or -1. */
function hexValue(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x61 + 10;
  if (c >= 0x41 && c <= 0x46) return c - 0x41 + 10;
  return -1;
}

/** True when s is exactly `length` lower-case hex digits. */
function isLowerHex(s, length) {
  if (s.length !== length) return false;
  for (let i = 0; i < length; ++i) if (lowerHexValue(s.charCodeAt(i)) < 0) return false;
  return true;
}

module.exports = { byteString, isByteString, isAscii, lowerHexValue, hexValue, isLowerHex, HEX };
