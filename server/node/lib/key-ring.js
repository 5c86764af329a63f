'use strict';
// Signing keys, each with a label, newest first: what a SignatureVerifier verifies against while a
// key is being rotated. The newest key signs; every key verifies, and the result names the label
// of the key that matched.

const crypto = require('node:crypto');
const util = require('node:util');
const { readKeyFile, KEY_LENGTH } = require('./key-file');

const MAX_LABEL_LENGTH = 64;
const LABEL = /^[A-Za-z0-9._:-]+$/;

// Each ring's keys, out of reach of any property, inspection or serialisation.
const keysOf = new WeakMap();

/**
 * Labelled keys, newest first. A label is 1 to 64 characters of A-Z a-z 0-9 . _ : -, and no two
 * keys of a ring share a label or are the same bytes. Keys are 28 bytes with no 0x00 or 0xFF byte.
 * A ring holds at least one key. Immutable; it hands no key back, and shows only its labels.
 *
 *   const ring = KeyRing.builder()
 *     .addKeyFile('2027-01', '/etc/orders/signing-2027-01.key')   // newest
 *     .addKeyFile('2025-06', '/etc/orders/signing-2025-06.key')
 *     .build();
 */
class KeyRing {
  constructor(token, labels, keys) {
    if (token !== BUILDING) throw new TypeError('a KeyRing is made by KeyRing.builder()...build()');
    this.labels = Object.freeze(labels.slice());
    keysOf.set(this, keys);
    Object.freeze(this);
  }

  /** A builder of an empty ring. */
  static builder() {
    return new KeyRingBuilder();
  }

  /** How many keys the ring holds (at least one). */
  get size() {
    return this.labels.length;
  }

  toString() {
    return 'KeyRing[' + this.labels.join(', ') + ']';
  }

  [util.inspect.custom]() {
    return this.toString();
  }

  toJSON() {
    return { labels: this.labels };
  }
}

const BUILDING = Symbol('KeyRing.builder');

/** The ring's own key at `index` (newest first), for the verifier, which never hands it out. */
function keyOf(ring, index) {
  return keysOf.get(ring)[index];
}

/** Collects labelled keys in order, newest first, and checks each as it comes. */
class KeyRingBuilder {
  #labels = [];
  #keys = [];

  /**
   * Adds a copy of `key` (28 bytes: a Buffer or Uint8Array) under `label`, after the keys added
   * before it (which are newer). TypeError or RangeError when the label or key breaks the rules;
   * messages name labels, lengths and offsets, never a key byte.
   */
  add(label, key) {
    checkLabel(label);
    if (!(key instanceof Uint8Array)) throw new TypeError('a key is a Buffer or Uint8Array of 28 bytes');
    return this.#adopt(label, Buffer.from(key), 'the signing key labelled ' + label);
  }

  /**
   * Adds the key in the file at `path` under `label`, read by the client build's rules: exactly
   * 28 bytes, none 0x00 or 0xFF (KeyFileError naming the file and why, never a key byte). The
   * buffer the file is read into becomes the ring's own copy.
   */
  addKeyFile(label, path) {
    checkLabel(label);
    return this.#adopt(label, readKeyFile(path, String(path)), 'the signing key labelled ' + label);
  }

  /** A ring of the keys added so far, in the order they were added. Error when none was. */
  build() {
    if (this.#keys.length === 0) throw new Error('a key ring holds at least one key');
    return new KeyRing(BUILDING, this.#labels, this.#keys.slice());
  }

  // Adds `key`, which the builder holds from then on, after checking it against the ring's
  // rules; `what` names it in messages. A refused key is wiped.
  #adopt(label, key, what) {
    try {
      checkKey(key, what);
      for (let i = 0; i < this.#labels.length; ++i) {
        if (this.#labels[i] === label) throw new RangeError('the key label ' + label + ' is given twice');
        if (crypto.timingSafeEqual(this.#keys[i], key)) {
          throw new RangeError('the key labelled ' + label + ' is the same as the key labelled '
            + this.#labels[i] + '; each key of a ring is a different key');
        }
      }
    } catch (e) {
      key.fill(0);
      throw e;
    }
    this.#labels.push(label);
    this.#keys.push(key);
    return this;
  }
}

// Refuses a label that is not 1 to 64 of A-Z a-z 0-9 . _ : -, showing none of its characters.
function checkLabel(label) {
  if (typeof label !== 'string') throw new TypeError('a key label is a string');
  if (label.length === 0 || label.length > MAX_LABEL_LENGTH) {
    throw new RangeError('a key label is 1 to 64 characters; this one has ' + label.length);
  }
  if (!LABEL.test(label)) {
    let at = 0;
    while (LABEL.test(label.charAt(at))) ++at;
    throw new RangeError('a key label is made of A-Z a-z 0-9 . _ : -; this one has another character at index ' + at);
  }
}

/** RangeError unless key is 28 bytes with no 0x00 or 0xFF byte; the message starts with `what`. */
function checkKey(key, what) {
  if (key.length !== KEY_LENGTH) throw new RangeError(what + ' is exactly 28 bytes; this one has ' + key.length);
  for (let i = 0; i < key.length; ++i) {
    if (key[i] === 0) throw new RangeError(what + ' has a 0x00 byte at offset ' + i + '; key bytes must not be zero');
    if (key[i] === 0xff) {
      throw new RangeError(what + ' has a 0xFF byte at offset ' + i + '; the client\'s build refuses such a byte');
    }
  }
}

module.exports = { KeyRing, keyOf };
