'use strict';
// A nonce store in this process's memory, for a single server.

const DEFAULT_CAPACITY = 250000;

/**
 * A NonceStore in this process's memory, for a single server: the servers of a fleet must share
 * one store (PostgresNonceStore, RedisNonceStore), or a request replayed to another server is
 * acted on twice.
 *
 * At most once, whatever the timing: each call reads the store's clock, forgets the nonces whose
 * expiry is before the highest reading so far (readings that go back are ignored), and answers
 * false for a nonce it holds and for an expiry at or before that reading. So a nonce it has
 * forgotten is never recorded again, however late the call comes.
 *
 * Capacity: it holds at most `capacity` unexpired nonces (250,000 by default). Full of unexpired
 * nonces it forgets none early (that would let their requests be replayed): firstUse rejects, and
 * the check answers 503 until nonces expire. Nothing survives the process.
 */
class InMemoryNonceStore {
  #capacity;
  #clock;
  #expiries = new Map();
  // A binary min-heap by expiry, in two arrays (no object per nonce for the collector to trace).
  #heapExpiry = [];
  #heapNonce = [];
  #forgottenBefore = -Infinity;

  /** { capacity = 250000, clock = Date.now } */
  constructor({ capacity = DEFAULT_CAPACITY, clock = Date.now } = {}) {
    if (!Number.isInteger(capacity) || capacity <= 0) throw new RangeError('the capacity must be a positive integer, not ' + capacity);
    if (typeof clock !== 'function') throw new TypeError('clock is a function that returns milliseconds since the epoch');
    this.#capacity = capacity;
    this.#clock = clock;
  }

  /**
   * Resolves true when this call recorded `nonce` until `expiresAtMillis`; false when it was
   * recorded before, or when the expiry is at or before the store's clock. Rejects when the store
   * holds `capacity` unexpired nonces.
   */
  async firstUse(nonce, expiresAtMillis) {
    return this.firstUseNow(nonce, expiresAtMillis);
  }

  /** firstUse, answered at once (the store's whole work is synchronous). */
  firstUseNow(nonce, expiresAtMillis) {
    if (typeof nonce !== 'string') throw new TypeError('a nonce is a string');
    this.#forgottenBefore = Math.max(this.#forgottenBefore, this.#clock());
    this.#forgetExpired();
    if (expiresAtMillis <= this.#forgottenBefore || this.#expiries.has(nonce)) return false;
    if (this.#expiries.size >= this.#capacity) {
      throw new Error('the in-memory nonce store is full: ' + this.#capacity + ' nonces have not expired');
    }
    // A copy of its own: a nonce cut from a request's text would keep that whole text alive.
    const kept = ownCopy(nonce);
    this.#expiries.set(kept, expiresAtMillis);
    this.#push(expiresAtMillis, kept);
    return true;
  }

  /** The number of nonces held, expired ones not yet forgotten included. */
  get size() {
    return this.#expiries.size;
  }

  toString() {
    return 'InMemoryNonceStore[capacity=' + this.#capacity + ']';
  }

  #forgetExpired() {
    const expiry = this.#heapExpiry;
    while (expiry.length > 0 && expiry[0] < this.#forgottenBefore) this.#expiries.delete(this.#pop());
  }

  #push(expiresAtMillis, nonce) {
    const expiry = this.#heapExpiry;
    const nonces = this.#heapNonce;
    let i = expiry.length;
    expiry.push(expiresAtMillis);
    nonces.push(nonce);
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (expiry[parent] <= expiresAtMillis) break;
      expiry[i] = expiry[parent];
      nonces[i] = nonces[parent];
      i = parent;
    }
    expiry[i] = expiresAtMillis;
    nonces[i] = nonce;
  }

  // Removes the earliest expiry and returns its nonce.
  #pop() {
    const expiry = this.#heapExpiry;
    const nonces = this.#heapNonce;
    const top = nonces[0];
    const lastExpiry = expiry.pop();
    const lastNonce = nonces.pop();
    const n = expiry.length;
    if (n > 0) {
      let i = 0;
      for (;;) {
        const left = 2 * i + 1;
        if (left >= n) break;
        const child = left + 1 < n && expiry[left + 1] < expiry[left] ? left + 1 : left;
        if (expiry[child] >= lastExpiry) break;
        expiry[i] = expiry[child];
        nonces[i] = nonces[child];
        i = child;
      }
      expiry[i] = lastExpiry;
      nonces[i] = lastNonce;
    }
    return top;
  }
}

const ONE_BYTE = /^[\u0000-\u00ff]*$/;
// Where a one-byte nonce is copied through (no Buffer made per nonce); it grows to the longest.
let copyScratch = Buffer.alloc(64);

// A string equal to s that shares no memory with it.
function ownCopy(s) {
  if (!ONE_BYTE.test(s)) return Buffer.from(s, 'utf16le').toString('utf16le');
  if (copyScratch.length < s.length) copyScratch = Buffer.alloc(2 * s.length);
  const length = copyScratch.write(s, 0, 'latin1');
  return copyScratch.toString('latin1', 0, length);
}

module.exports = { InMemoryNonceStore, DEFAULT_CAPACITY };
