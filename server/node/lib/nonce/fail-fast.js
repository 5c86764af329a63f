'use strict';
// Whether the database is worth asking: after `threshold` failures in a row that say it cannot be
// reached (no connection, a broken one, an answer that never came), calls fail at once until a
// probe, run now and then by the store itself, reaches it again. Failures that show a working
// database (a statement cancelled by its timeout, a lock wait given up, a missing privilege) do
// not count.

class FailFast {
  #store;
  #threshold;
  #warn;
  #failuresInARow = 0;
  #lastFailure = '';
  away = false;

  constructor(store, threshold, warn) {
    this.#store = store;
    this.#threshold = threshold;
    this.#warn = warn;
  }

  /** Throws at once while the database is away. */
  check() {
    if (this.away) {
      throw new Error(this.#store + ': the database cannot be reached (' + this.#lastFailure
        + '); answering at once until a probe reaches it again');
    }
  }

  /** A call or a probe reached the database. */
  reached() {
    const wasAway = this.away;
    this.#failuresInARow = 0;
    this.away = false;
    if (wasAway) this.#warn(this.#store + ': the database can be reached again');
  }

  /** A failure that says that the database cannot be reached. */
  unreachable(why) {
    this.#lastFailure = why;
    if (!this.away && ++this.#failuresInARow >= this.#threshold) {
      this.away = true;
      this.#warn(this.#store + ': the database cannot be reached (' + why
        + '); nonce checks fail at once until a probe reaches it again');
    }
  }

  /** The database could not be reached at start: calls fail at once from the first. */
  awayFromStart(why) {
    this.#lastFailure = why;
    this.away = true;
  }
}

/**
 * True when `e` says that the database cannot be reached: it came from getting a connection, or
 * it is no error of the database's own (a socket's, a lost connection, a timeout), or its SQL
 * state is a connection failure (class 08) or a server shutting down or starting (57P01-57P03).
 */
function meansUnreachable(e, openingConnection = false) {
  if (openingConnection || !isDatabaseError(e)) return true;
  const state = e.code;
  return state.startsWith('08') || state === '57P01' || state === '57P02' || state === '57P03';
}

/** An error the database itself sent (node-postgres gives those their severity and SQL state). */
function isDatabaseError(e) {
  return e != null && typeof e.severity === 'string' && typeof e.code === 'string';
}

module.exports = { FailFast, meansUnreachable, isDatabaseError };
