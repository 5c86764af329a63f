'use strict';
// One pair of a strictly verified request, as sent and as decoded.

const FormDecoding = require('./form-decoding');
const Utf8 = require('./utf8');

/**
 * One pair of a strictly verified request. `rawName` and `rawValue` are the pair exactly as sent
 * (byte strings: one char per byte); `name` and `value` are decoded by form rules as UTF-8 ("+" a
 * space, "%XX" a byte; in a value a "%" that starts no well-formed escape stands for itself, and
 * bytes that are not UTF-8 read as U+FFFD); `valueBytes` is the value's exact decoded bytes.
 * Decoding is done on first use. Immutable.
 */
class SignedPair {
  #name;
  #value;
  #valueBytes;

  constructor(rawName, rawValue) {
    /** The key exactly as sent, still encoded (a byte string). */
    this.rawName = rawName;
    /** The value exactly as sent, still encoded (a byte string). */
    this.rawValue = rawValue;
    Object.freeze(this);
  }

  /** The decoded key (well-formed UTF-8, as strict verification requires). */
  get name() {
    if (this.#name === undefined) {
      this.#name = Utf8.decode(FormDecoding.decodeLeniently(this.rawName, 0, this.rawName.length));
    }
    return this.#name;
  }

  /** The decoded value, with U+FFFD for bytes that are not UTF-8. */
  get value() {
    if (this.#value === undefined) this.#value = Utf8.decode(this.decodedValue());
    return this.#value;
  }

  /** The value's decoded bytes, exactly (a new Buffer). */
  get valueBytes() {
    return Buffer.from(this.decodedValue(), 'latin1');
  }

  /** The value's decoded bytes as a byte string. */
  decodedValue() {
    if (this.#valueBytes === undefined) {
      this.#valueBytes = FormDecoding.decodeLeniently(this.rawValue, 0, this.rawValue.length);
    }
    return this.#valueBytes;
  }

  /** The pair as sent: key "=" value. */
  toString() {
    return this.rawName + '=' + this.rawValue;
  }

  toJSON() {
    return { name: this.name, value: this.value };
  }
}

module.exports = { SignedPair };
