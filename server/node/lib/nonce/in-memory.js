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
  #heap = []; // [expiresAtMillis, nonce], a binary min-heap by expiry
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
    this.#expiries.set(nonce, expiresAtMillis);
    this.#push([expiresAtMillis, nonce]);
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
    const heap = this.#heap;
    while (heap.length > 0 && heap[0][0] < this.#forgottenBefore) {
      this.#expiries.delete(this.#pop()[1]);
    }
  }

  #push(entry) {
    const heap = this.#heap;
    let i = heap.length;
    heap.push(entry);
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (heap[parent][0] <= entry[0]) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = entry;
  }

  #pop() {
    const heap = this.#heap;
    const top = heap[0];
    const last = heap.pop();
    if (heap.length > 0) {
      let i = 0;
      for (;;) {
        const left = 2 * i + 1;
        if (left >= heap.length) break;
        const child = left + 1 < heap.length && heap[left + 1][0] < heap[left][0] ? left + 1 : left;
        if (heap[child][0] >= last[0]) break;
        heap[i] = heap[child];
        i = child;
      }
      heap[i] = last;
    }
    return top;
  }
}

module.exports = { InMemoryNonceStore, DEFAULT_CAPACITY };
