'use strict';
// One pair of a strictly verified request, as sent and as decoded.

const util = require('node:util');
const FormDecoding = require('./form-decoding');
const Utf8 = require('./utf8');

/**
 * One pair of a strictly verified request. `rawName` and `rawValue` are the pair exactly as sent
 * (byte strings: one char per byte); `name` and `value` are decoded by form rules as UTF-8 ("+" a
 * space, "%XX" a byte; in a value a "%" that starts no well-formed escape stands for itself, and
 * bytes that are not UTF-8 read as U+FFFD); `valueBytes` is the value's exact decoded bytes.
 * Everything is taken from the verified text on first use, so that verifying costs nothing for
 * the pairs nobody reads. Read-only.
 */
class SignedPair {
  #text;
  #keyStart;
  #equalsAt;
  #valueEnd;
  #name = undefined;
  #value = undefined;
  #decodedValue = undefined;

  /**
   * The pair text[keyStart, valueEnd) of a verified byte string, its "=" at equalsAt; plainKey
   * when the key is known to hold no "%", "+" or byte above 0x7F (it is then its own decoding).
   */
  constructor(text, keyStart, equalsAt, valueEnd, plainKey = false) {
    this.#text = text;
    this.#keyStart = keyStart;
    this.#equalsAt = equalsAt;
    this.#valueEnd = valueEnd;
    if (plainKey) this.#name = text.slice(keyStart, equalsAt);
  }

  /** The key exactly as sent, still encoded (a byte string). */
  get rawName() {
    return this.#text.slice(this.#keyStart, this.#equalsAt);
  }

  /** The value exactly as sent, still encoded (a byte string). */
  get rawValue() {
    return this.#text.slice(this.#equalsAt + 1, this.#valueEnd);
  }

  /** The decoded key (well-formed UTF-8, as strict verification requires). */
  get name() {
    if (this.#name === undefined) {
      const text = this.#text;
      this.#name = FormDecoding.isEncoded(text, this.#keyStart, this.#equalsAt)
        ? Utf8.decode(FormDecoding.decodeLeniently(text, this.#keyStart, this.#equalsAt))
        : Utf8.decode(text.slice(this.#keyStart, this.#equalsAt));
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
    if (this.#decodedValue === undefined) {
      this.#decodedValue = FormDecoding.decodeLeniently(this.#text, this.#equalsAt + 1, this.#valueEnd);
    }
    return this.#decodedValue;
  }

  /** True when the raw key starts with `prefix` or holds a "%": when it may decode to a name of that prefix. */
  mayBeNamed(prefix) {
    const text = this.#text;
    if (text.startsWith(prefix, this.#keyStart)) return true;
    const percent = text.indexOf('%', this.#keyStart);
    return percent >= 0 && percent < this.#equalsAt;
  }

  /** The pair as sent: key "=" value. */
  toString() {
    return this.#text.slice(this.#keyStart, this.#valueEnd);
  }

  toJSON() {
    return { name: this.name, value: this.value };
  }

  [util.inspect.custom]() {
    return 'SignedPair(' + JSON.stringify(this.toString()) + ')';
  }
}

module.exports = { SignedPair };
