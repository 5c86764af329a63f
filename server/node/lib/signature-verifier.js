'use strict';
// Signs and verifies parameter strings exactly as the app's native library signs them, under one
// key or a KeyRing of several: the peer of the Java verifier's SignatureVerifier.

const crypto = require('node:crypto');
const util = require('node:util');
const { byteString, lowerHexValue } = require('./bytes');
const { KeyRing, keyOf } = require('./key-ring');
const { KEY_LENGTH } = require('./key-file');
const Pairs = require('./pairs');
const StrictForm = require('./strict-form');
const { SignedPair } = require('./signed-pair');

/** The label of the one key of a verifier made from key bytes or a key file. */
const DEFAULT_KEY_LABEL = 'default';

const MARKER = '&SIGN=';
const HEX_LENGTH = 32;
const SIGNED_SUFFIX = MARKER.length + HEX_LENGTH;
// crypto.hash (Node 20.12 and 21.7 on) digests in one call; older Nodes use a Hash object.
const ONE_SHOT_HASH = typeof crypto.hash === 'function';
// The longest canonical string and key digested in one call over the scratch; longer texts are
// streamed through a Hash object, so the scratch stays small.
const DIGEST_SCRATCH_LIMIT = 16384;

/** Why a string did not verify strictly, in the order the reasons are tried, with a few words for a log line. */
const FAILURES = Object.freeze({
  NOT_ASCII: 'not ASCII',
  NO_SIGNATURE: 'no SIGN',
  NOT_NORMAL_FORM: 'not normal form',
  NOT_STRICT_FORM: 'not the strict form',
  SIGNATURE_MISMATCH: 'the signature does not match',
});

const REFUSED = Object.freeze(Object.fromEntries(Object.keys(FAILURES).map(
  (failure) => [failure, Object.freeze({ ok: false, keyLabel: null, pairs: null, failure })])));

/**
 * Verifies strictly, and signs, by the library's rules.
 *
 * A text is taken byte for byte: a Buffer, or a string whose chars are its bytes (latin1, as Node
 * gives a request target and headers). verify(text) is true only for exactly what the library
 * returns for the part before the last "&SIGN=" (32 lower-case hex digits, compared in constant
 * time) when that part is in strict form: non-empty "&"-separated segments, each with exactly one
 * "=" after a non-empty key; keys that decode ("+" a space, "%XX" a byte, no other "%") to
 * well-formed UTF-8, all distinct as decoded, none of them "SIGN". The form is checked before
 * anything is digested. Over a ring, keys are tried newest first and the first that matches
 * verifies the text.
 *
 * Immutable; keys are copied in and appear in no message, inspection or serialisation.
 */
class SignatureVerifier {
  #ring;
  // Scratch for one call at a time: verify() runs to completion on the one JavaScript thread.
  #spans = StrictForm.spans();
  // The canonical string and a key, for the one-shot digest (grows to DIGEST_SCRATCH_LIMIT).
  #digestScratch = Buffer.alloc(0);

  /** A verifier of one key (28 bytes, labelled "default") or of a KeyRing's keys. */
  constructor(keyOrRing) {
    if (keyOrRing instanceof KeyRing) {
      this.#ring = keyOrRing;
    } else if (keyOrRing instanceof Uint8Array) {
      this.#ring = KeyRing.builder().add(DEFAULT_KEY_LABEL, keyOrRing).build();
    } else {
      throw new TypeError('a SignatureVerifier takes the 28 key bytes or a KeyRing');
    }
    Object.freeze(this);
  }

  /** A verifier of the key in the file at `path`, labelled "default" (see KeyRing addKeyFile). */
  static fromKeyFile(path) {
    return new SignatureVerifier(KeyRing.builder().addKeyFile(DEFAULT_KEY_LABEL, path).build());
  }

  /** The labels of the verifier's keys, newest first. */
  get keyLabels() {
    return this.#ring.labels;
  }

  /** The key ring the verifier verifies with. */
  get keyRing() {
    return this.#ring;
  }

  /**
   * Strict verification of `text`: { ok: true, keyLabel, pairs, failure: null } with the label
   * of the key that verified it and its pairs (SignedPair, in request order, without SIGN), or
   * { ok: false, keyLabel: null, pairs: null, failure } where failure is the first of
   * NOT_ASCII (a string with a char above U+00FF), NO_SIGNATURE, NOT_NORMAL_FORM, NOT_STRICT_FORM,
   * SIGNATURE_MISMATCH that holds.
   */
  verify(text) {
    const s = byteString(text);
    if (s === null) return REFUSED.NOT_ASCII;
    const marker = s.length - SIGNED_SUFFIX;
    if (marker < 0 || !s.startsWith(MARKER, marker)) return REFUSED.NO_SIGNATURE;
    for (let i = marker + MARKER.length; i < s.length; ++i) {
      if (lowerHexValue(s.charCodeAt(i)) < 0) return REFUSED.NO_SIGNATURE;
    }
    const spans = this.#spans;
    const count = StrictForm.parse(s, marker, spans);
    if (count === StrictForm.NOT_NORMAL_FORM) return REFUSED.NOT_NORMAL_FORM;
    if (count === StrictForm.NOT_STRICT_FORM) return REFUSED.NOT_STRICT_FORM;
    const index = this.#matchingKey(StrictForm.canonical(s, marker, spans, count), s, marker + MARKER.length);
    if (index < 0) return REFUSED.SIGNATURE_MISMATCH;
    const pairs = new Array(count);
    const { starts, equals, plainKeys } = spans;
    for (let i = 0; i < count; ++i) {
      pairs[i] = new SignedPair(s, starts[i], equals[i], i + 1 < count ? starts[i + 1] - 1 : marker, plainKeys);
    }
    return { ok: true, keyLabel: this.#ring.labels[index], pairs, failure: null };
  }

  /**
   * params, "&SIGN=" and 32 lower-case hex digits: what the library returns in an app built with
   * the newest key. A string in gives a string out, a Buffer a Buffer.
   */
  sign(params) {
    return this.#signed(params, 0);
  }

  /** sign() under the key labelled `keyLabel`; RangeError when the verifier holds none. */
  signWith(keyLabel, params) {
    const index = this.#ring.labels.indexOf(keyLabel);
    if (index < 0) throw new RangeError('no key is labelled ' + keyLabel);
    return this.#signed(params, index);
  }

  /** The canonical string of params (the pairs ordered and joined, without the key), in its type. */
  static canonical(params) {
    const s = bytesOf(params);
    const canonical = Pairs.canonical(s);
    return typeof params === 'string' ? canonical : Buffer.from(canonical, 'latin1');
  }

  /** True when params (the part before any signature) is in strict form. */
  static isStrictForm(params) {
    const s = bytesOf(params);
    return StrictForm.parse(s, s.length, StrictForm.spans()) >= 0;
  }

  toString() {
    return 'SignatureVerifier[' + this.#ring.labels.join(', ') + ']';
  }

  [util.inspect.custom]() {
    return this.toString();
  }

  toJSON() {
    return { keyLabels: this.#ring.labels };
  }

  #signed(params, index) {
    const s = bytesOf(params);
    const hex = crypto.createHash('md5').update(Pairs.canonical(s), 'latin1').update(keyOf(this.#ring, index)).digest('hex');
    const signed = s + MARKER + hex;
    return typeof params === 'string' ? signed : Buffer.from(signed, 'latin1');
  }

  // The index of the first key, newest first, under which `canonical` has the signature written
  // at s[at, at + 32), or -1. The digest is taken as hex (a string: much cheaper in Node than a
  // Buffer) and every digit of it is compared, whatever the first difference. A text of up to
  // DIGEST_SCRATCH_LIMIT bytes is digested in one call over a scratch buffer holding it and the
  // key (no Hash object made, which the collector would have to finalise); the key's bytes are
  // wiped from the scratch after each use.
  #matchingKey(canonical, s, at) {
    const keys = this.#ring.size;
    const oneShot = ONE_SHOT_HASH && canonical.length + KEY_LENGTH <= DIGEST_SCRATCH_LIMIT;
    let md5 = null;
    let scratch = null;
    let length = 0;
    if (oneShot) {
      scratch = this.#digestScratch;
      if (scratch.length < canonical.length + KEY_LENGTH) {
        scratch = Buffer.alloc(Math.min(DIGEST_SCRATCH_LIMIT, 2 * (canonical.length + KEY_LENGTH)));
        this.#digestScratch = scratch;
      }
      length = scratch.write(canonical, 0, 'latin1');
    } else {
      md5 = crypto.createHash('md5').update(canonical, 'latin1');
    }
    for (let k = 0; k < keys; ++k) {
      const key = keyOf(this.#ring, k);
      let hex;
      if (oneShot) {
        key.copy(scratch, length);
        hex = crypto.hash('md5', scratch.subarray(0, length + key.length), 'hex');
        scratch.fill(0, length, length + key.length);
      } else {
        hex = (k + 1 < keys ? md5.copy() : md5).update(key).digest('hex');
      }
      let difference = 0;
      for (let i = 0; i < HEX_LENGTH; ++i) difference |= hex.charCodeAt(i) ^ s.charCodeAt(at + i);
      if (difference === 0) return k;
    }
    return -1;
  }
}

// The byte string of params, or TypeError / RangeError.
function bytesOf(params) {
  const s = byteString(params);
  if (s === null) throw new RangeError('params holds a char above U+00FF, which stands for no byte');
  return s;
}

module.exports = { SignatureVerifier, DEFAULT_KEY_LABEL, FAILURES };
