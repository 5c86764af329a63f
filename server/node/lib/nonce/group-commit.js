'use strict';
// First uses that wait together for one statement and one commit: calls join a queue, and
// writers take everything waiting (up to maxBatch calls) and write it in one batch. No call waits
// for others to join: a call that finds fewer than EAGER_WRITERS batches being written starts one
// (on the next microtask, so that calls of the same tick share it); else it joins the next batch,
// which holds whatever arrives while the batches before it are written. Another batch (up to
// `writers` at once) is written beside them only once SPLIT calls wait, so a busy server writes
// big batches and a quiet one small ones.
//
// Each caller gets its own answer, as if it had called alone: the writer gets each key once, the
// keys in ascending unsigned byte order (so that batches of several servers lock the same rows in
// the same order, and never deadlock), each with the latest expiry asked for it; of the calls for
// one key, only the one with that expiry can be true (the others are, as calls after it would be,
// replays). A batch that fails fails each of its calls; a key that fails alone fails the calls
// for it. A caller waits at most answerWithinMs for its answer, then gets an error (its call may
// still be written afterwards: that fails closed).

const SPLIT = 16;
const EAGER_WRITERS = 2;

const WAITING = 0;
const TAKEN = 1;
const ANSWERED = 2;

class GroupCommit {
  #write;
  #unanswered;
  #writers;
  #maxBatch;
  #answerWithinMs;
  #waiting = [];
  #writing = 0;
  #closed = false;

  /**
   * write(keys, expiries) resolves to { recorded: boolean[], failed: (Error|null)[] } for the
   * sorted distinct keys, or rejects when nothing of the batch is answered; unanswered() is told
   * when a caller gives up waiting.
   */
  constructor(write, { writers, maxBatch, answerWithinMs, unanswered }) {
    this.#write = write;
    this.#unanswered = unanswered;
    this.#writers = writers;
    this.#maxBatch = maxBatch;
    this.#answerWithinMs = answerWithinMs;
  }

  /** The answer for `key` (a Buffer): true when this call recorded it. */
  firstUse(key, expiresAtMillis) {
    if (this.#closed) return Promise.reject(new Error('the nonce store is closed'));
    return new Promise((resolve, reject) => {
      const call = { key, expiresAtMillis, state: WAITING, resolve, reject, timer: null };
      call.timer = setTimeout(() => this.#giveUp(call), this.#answerWithinMs);
      this.#waiting.push(call);
      if (this.#waiting.length >= this.#callsForAnotherWriter()) this.#startWriter();
    });
  }

  /** Fails every waiting call; writers stop after their current batch. */
  close() {
    this.#closed = true;
    const dropped = this.#waiting.splice(0);
    const failure = new Error('the nonce store is closed');
    for (const call of dropped) answer(call, false, failure);
  }

  #callsForAnotherWriter() {
    return this.#writing < EAGER_WRITERS ? 1 : SPLIT;
  }

  #startWriter() {
    if (this.#writing >= this.#writers) return;
    ++this.#writing;
    queueMicrotask(() => this.#writeBatches());
  }

  async #writeBatches() {
    try {
      while (this.#waiting.length > 0 && !this.#closed) {
        const taken = this.#waiting.splice(0, this.#maxBatch);
        for (const call of taken) call.state = TAKEN;
        // Enough is waiting for another batch beside this one.
        if (this.#waiting.length >= this.#callsForAnotherWriter()) this.#startWriter();
        await this.#writeOne(taken);
      }
    } finally {
      --this.#writing;
    }
  }

  // Writes one batch of calls and answers each of them.
  async #writeOne(taken) {
    const calls = taken.slice().sort((a, b) => Buffer.compare(a.key, b.key) || b.expiresAtMillis - a.expiresAtMillis);
    // The first call for each key carries its latest expiry.
    const leaders = [];
    for (let i = 0; i < calls.length; ++i) {
      if (i === 0 || !calls[i].key.equals(calls[i - 1].key)) leaders.push(i);
    }
    const keys = leaders.map((i) => calls[i].key);
    const expiries = leaders.map((i) => calls[i].expiresAtMillis);
    let result = null;
    let failure = null;
    try {
      result = await this.#write(keys, expiries);
    } catch (e) {
      failure = e instanceof Error ? e : new Error('the nonce store failed: ' + e);
    }
    for (let k = 0, i = 0; k < leaders.length; ++k) {
      const end = k + 1 < leaders.length ? leaders[k + 1] : calls.length;
      const keyFailure = failure !== null ? failure : result.failed[k];
      for (; i < end; ++i) answer(calls[i], keyFailure === null && i === leaders[k] && result.recorded[k], keyFailure);
    }
  }

  #giveUp(call) {
    if (call.state === ANSWERED) return;
    const withdrawn = call.state === WAITING;
    if (withdrawn) this.#waiting.splice(this.#waiting.indexOf(call), 1);
    answer(call, false, new Error('the nonce store gave no answer within ' + this.#answerWithinMs + ' ms'
      + (withdrawn ? ' (the call was never sent)' : ' (its batch is still running)')));
    this.#unanswered();
  }
}

function answer(call, first, failure) {
  if (call.state === ANSWERED) return;
  call.state = ANSWERED;
  clearTimeout(call.timer);
  if (failure) call.reject(failure);
  else call.resolve(first);
}

module.exports = { GroupCommit };
