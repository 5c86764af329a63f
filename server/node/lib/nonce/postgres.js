'use strict';
// A nonce store in one table of a PostgreSQL database, over node-postgres (pg), shared by every
// server whose store names the same table: the Java JdbcNonceStore's table, statements and rules,
// so that Java servers and Node servers can share one table.

const { GroupCommit } = require('./group-commit');
const { FailFast, meansUnreachable, isDatabaseError } = require('./fail-fast');
const { NonceTable, Unfit, describe } = require('./nonce-table');
const { nonceKey } = require('./nonce-key');

const DEFAULT_TABLE = 'ruxo_nonces';
const DEFAULT_QUERY_TIMEOUT_MS = 2000;
const MAX_TABLE_NAME_LENGTH = 52;
const MAX_QUERY_TIMEOUT_MS = 600000;
const WRITERS = 4;
const MAX_BATCH = 256;
const PURGE_EVERY_MS = 5000;
const PURGE_LIMIT = 5000;
const FAILURES_BEFORE_FAILING_FAST = 3;
const PROBE_EVERY_MS = 250;
const PLAIN_IDENTIFIER = /^[a-z_][a-z0-9_]*$/;
const UNDEFINED_TABLE = '42P01';
// A lock wait that ran out, or a deadlock: the statement did nothing and may be tried again.
const LOCK_GIVEN_UP = new Set(['55P03', '40P01']);
const QUERY_CANCELED = '57014';

/** The bounds of a store in milliseconds, all from its query timeout (the Java store's). */
function timingOf(queryMillis) {
  const network = queryMillis + 1000;
  return {
    statementMillis: queryMillis,
    lockMillis: Math.max(1, Math.min(Math.floor(queryMillis / 4), 500)),
    answerWithinMillis: queryMillis + 250,
    networkMillis: network,
    graceMillis: network + 30000,
    purgeEveryMillis: PURGE_EVERY_MS,
    probeEveryMillis: PROBE_EVERY_MS,
  };
}

/** An answer that came too late to rule out a purge in between. */
class UntrustedAnswer extends Error {}

/**
 * A NonceStore in table `table` (default "ruxo_nonces") of a PostgreSQL database (9.6 or later),
 * reached through a node-postgres Pool (or anything with its connect()).
 *
 * First use, by the database's clock: a nonce is recorded by an insert that keeps it only if its
 * expiry has not passed by the database's clock and that does nothing when it is recorded already
 * (INSERT ... SELECT ... WHERE expires_at >= now ... ON CONFLICT DO NOTHING): an expired nonce is
 * never taken over. The key is the SHA-256 of the nonce's UTF-8 bytes. The purge deletes only rows
 * that expired more than a grace (the query timeout plus 31 s) ago; the database cancels every
 * statement of the store that runs longer than the query timeout, and the store discards any
 * answer that took longer than the query timeout plus a second. A call resolves true only once
 * its row is committed.
 *
 * Group commit: calls that arrive together share one statement and one commit, in batches of up
 * to 256 nonces in ascending key order, up to 4 at once. Failing closed, and fast: every failure
 * rejects (the check answers 503); each call waits at most the query timeout plus 0.25 s; after 3
 * failures in a row that say the database cannot be reached, calls fail at once while the store
 * probes the database every 0.25 s. It holds no connection between batches. Its timers do not
 * keep the process alive; close() stops them.
 */
class PostgresNonceStore {
  #pool;
  #table;
  #timing;
  #label;
  #failFast;
  #batches;
  #warn;
  #tableReady = false;
  #preparing = null;
  #purgeTimer = null;
  #probeTimer = null;
  #running = false;
  #closed = false;
  #purgeFailing = false;

  /**
   * `pool`: a pg Pool. Options: table (1 to 52 lower-case ASCII letters, digits and "_", not
   * starting with a digit; always quoted in SQL), queryTimeoutMs (1 to 600000, default 2000),
   * onWarning (a function given one line; default process.emitWarning).
   */
  constructor(pool, { table = DEFAULT_TABLE, queryTimeoutMs = DEFAULT_QUERY_TIMEOUT_MS, onWarning } = {}) {
    if (pool == null || typeof pool.connect !== 'function') throw new TypeError('PostgresNonceStore takes a pg Pool');
    this.#pool = pool;
    this.#table = new NonceTable(checkTableName(table));
    if (!Number.isInteger(queryTimeoutMs) || queryTimeoutMs <= 0 || queryTimeoutMs > MAX_QUERY_TIMEOUT_MS) {
      throw new RangeError('query timeout must be more than zero and at most 10 minutes, in whole milliseconds');
    }
    this.#timing = timingOf(queryTimeoutMs);
    this.#label = 'nonce store (table ' + table + ')';
    this.#warn = typeof onWarning === 'function' ? onWarning : (line) => process.emitWarning(line, 'RuxoNonceStore');
    this.#failFast = new FailFast(this.#label, FAILURES_BEFORE_FAILING_FAST, (line) => this.#warn(line));
    this.#batches = new GroupCommit((keys, expiries) => this.#writeBatch(keys, expiries), {
      writers: WRITERS,
      maxBatch: MAX_BATCH,
      answerWithinMs: this.#timing.answerWithinMillis,
      unanswered: () => this.#failFast.unreachable('no answer within ' + this.#timing.answerWithinMillis + ' ms'),
    });
  }

  /** The statements that create table `table` and its index when absent, each ending with ";\n". */
  static ddl(table = DEFAULT_TABLE) {
    return NonceTable.ddl(checkTableName(table)).join(';\n') + ';\n';
  }

  get tableName() {
    return this.#table.name;
  }

  /** How long after its expiry a row is kept, by the database's clock: the query timeout plus 31 s. */
  get purgeGraceMs() {
    return this.#timing.graceMillis;
  }

  /** True while calls fail at once, the database having been unreachable. */
  get failingFast() {
    return this.#failFast.away;
  }

  /**
   * Creates the table and its index when absent, or checks the table, its index and the role's
   * SELECT, INSERT and DELETE on it; starts the purge. A database that cannot be reached is no
   * failure: a warning, calls fail at once until the probe reaches it, and the first call that
   * does prepares the table. Rejects when the table cannot serve, with the statements to run (the
   * DDL, the GRANT), or when the database fails otherwise than by being unreachable or slow.
   */
  async prepare() {
    this.#startUpkeep();
    let client;
    try {
      client = await this.#connect();
    } catch (e) {
      this.#unreachableAtStart(e);
      return;
    }
    let broken;
    try {
      await this.#prepareTable(client);
    } catch (e) {
      broken = e;
      if (e instanceof Unfit) throw new Error(e.message);
      if (!meansUnreachable(e) && !timedOut(e)) throw this.#failure(e);
      this.#unreachableAtStart(e);
    } finally {
      release(client, broken);
    }
  }

  /**
   * Resolves true when this call recorded `nonce` until `expiresAtMillis` and the record is
   * committed; false when the nonce is recorded already, or when the expiry has passed by the
   * database's clock. Rejects when the database fails, does not answer in time, or has not been
   * reachable lately: then the nonce may or may not be recorded, and the caller acts on nothing.
   */
  async firstUse(nonce, expiresAtMillis) {
    const key = nonceKey(nonce);
    if (!Number.isSafeInteger(expiresAtMillis)) throw new TypeError('expiresAtMillis is an integer of milliseconds');
    if (this.#closed) throw new Error(this.#label + ' is closed');
    if (!this.#running) this.#startUpkeep();
    this.#failFast.check();
    return this.#batches.firstUse(key, expiresAtMillis);
  }

  /** Stops the purge and the probe; waiting calls, and every later call, reject. */
  close() {
    this.#closed = true;
    this.#running = false;
    clearTimeout(this.#purgeTimer);
    clearInterval(this.#probeTimer);
    this.#batches.close();
  }

  toString() {
    return 'PostgresNonceStore[table=' + this.#table.name + ', queryTimeout=' + this.#timing.statementMillis + 'ms]';
  }

  // ---- Batches -----------------------------------------------------------------------------

  async #writeBatch(keys, expiries) {
    this.#failFast.check();
    let client;
    try {
      client = await this.#connect();
    } catch (e) {
      this.#failFast.unreachable(describe(e));
      throw this.#failure(e);
    }
    let broken;
    try {
      await this.#prepareTable(client);
      const result = await this.#recordAll(client, keys, expiries);
      this.#failFast.reached();
      return result;
    } catch (e) {
      broken = e;
      if (e instanceof Unfit) throw new Error(e.message);
      if (e instanceof UntrustedAnswer) {
        this.#failFast.unreachable(e.message);
        throw new Error(this.#label + ': ' + e.message);
      }
      // A table dropped under the store is prepared again by the next batch.
      if (isDatabaseError(e) && e.code === UNDEFINED_TABLE) this.#tableReady = false;
      if (meansUnreachable(e)) this.#failFast.unreachable(describe(e));
      throw this.#failure(e);
    } finally {
      release(client, broken);
    }
  }

  // Records the batch in one statement. When that statement gave up a lock wait (a row of the
  // batch is locked by another transaction, e.g. a delete of it that has not ended) it did
  // nothing, and each nonce is tried alone: only those whose rows are locked fail.
  async #recordAll(client, keys, expiries) {
    const recorded = new Array(keys.length).fill(false);
    const failed = new Array(keys.length).fill(null);
    try {
      await this.#record(client, keys, expiries, 0, keys.length, recorded);
    } catch (e) {
      if (keys.length === 1 || !(isDatabaseError(e) && LOCK_GIVEN_UP.has(e.code))) throw e;
      for (let i = 0; i < keys.length; ++i) {
        try {
          await this.#record(client, keys, expiries, i, i + 1, recorded);
        } catch (alone) {
          if (!(isDatabaseError(alone) && LOCK_GIVEN_UP.has(alone.code))) throw alone;
          failed[i] = this.#failure(alone);
        }
      }
    }
    return { recorded, failed };
  }

  // Records keys[from, to) and commits (the statement is its own transaction). An answer that
  // took longer than the network timeout is not trusted: a purge may have run since the guard.
  async #record(client, keys, expiries, from, to, recorded) {
    const t = this.#timing;
    const part = keys.slice(from, to);
    const sql = this.#table.recordSql(t.statementMillis, t.lockMillis, part, expiries.slice(from, to));
    const started = performance.now();
    const results = await client.query({ text: sql, query_timeout: t.networkMillis });
    const millis = Math.round(performance.now() - started);
    if (millis > t.networkMillis) {
      throw new UntrustedAnswer('the database answered after ' + millis + ' ms, later than the '
        + t.networkMillis + ' ms the store trusts');
    }
    const rows = Array.isArray(results) ? results[results.length - 1].rows : results.rows;
    for (const row of rows) {
      const key = asBuffer(row.nonce_sha256);
      const i = part.findIndex((k) => k.equals(key));
      if (i < 0) throw new Error('the insert returned a key it was not given');
      recorded[from + i] = true;
    }
  }

  // Prepares the table once (again after it was found gone); one preparation at a time.
  async #prepareTable(client) {
    if (this.#tableReady) return;
    while (this.#preparing !== null) {
      await this.#preparing.catch(() => {});
      if (this.#tableReady) return;
    }
    const t = this.#timing;
    this.#preparing = this.#table.prepare(client, this.#table.recordSql(t.statementMillis, t.lockMillis, [], []));
    try {
      await this.#preparing;
      this.#tableReady = true;
    } finally {
      this.#preparing = null;
    }
  }

  // A client of the pool within the call's bound; one that comes later goes back at once.
  #connect() {
    const pending = Promise.resolve().then(() => this.#pool.connect());
    const ms = this.#timing.answerWithinMillis;
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('no connection from the pool within ' + ms + ' ms')), ms);
    });
    return Promise.race([pending, late]).then((client) => {
      clearTimeout(timer);
      // A connection that breaks while the store holds it fails the statement; its 'error'
      // event must not go unheard (that would end the process).
      client.on('error', ignoreWhileHeld);
      return client;
    }, (e) => {
      clearTimeout(timer);
      pending.then((client) => client.release(), () => {});
      throw e;
    });
  }

  // ---- The store's own timers: purging and probing -------------------------------------------

  #startUpkeep() {
    if (this.#closed) throw new Error(this.#label + ' is closed');
    if (this.#running) return;
    this.#running = true;
    const t = this.#timing;
    // The first purge at a random point of the interval, so that the servers of a fleet take turns.
    this.#schedulePurge(Math.floor(Math.random() * t.purgeEveryMillis));
    this.#probeTimer = setInterval(() => this.#probe(), t.probeEveryMillis);
    this.#probeTimer.unref();
  }

  #schedulePurge(delay) {
    this.#purgeTimer = setTimeout(() => {
      this.#purge().finally(() => {
        if (this.#running) this.#schedulePurge(this.#timing.purgeEveryMillis);
      });
    }, delay);
    this.#purgeTimer.unref();
  }

  // Deletes expired rows, a statement at a time, until a statement finds fewer than a full batch.
  async #purge() {
    if (this.#failFast.away || !this.#tableReady) return;
    const t = this.#timing;
    const sql = this.#table.purgeSql(t.statementMillis, t.lockMillis, t.graceMillis, PURGE_LIMIT);
    let client;
    try {
      client = await this.#connect();
    } catch (e) {
      this.#failFast.unreachable(describe(e));
      this.#purgeFailed(describe(e));
      return;
    }
    let broken;
    try {
      let deleted;
      do {
        const results = await client.query({ text: sql, query_timeout: t.networkMillis });
        deleted = (Array.isArray(results) ? results[results.length - 1] : results).rowCount;
      } while (deleted >= PURGE_LIMIT && this.#running);
      if (this.#purgeFailing) this.#warn(this.#label + ': the purge works again');
      this.#purgeFailing = false;
    } catch (e) {
      broken = e;
      if (isDatabaseError(e) && e.code === UNDEFINED_TABLE) this.#tableReady = false;
      if (meansUnreachable(e)) this.#failFast.unreachable(describe(e));
      this.#purgeFailed(describe(e));
    } finally {
      release(client, broken);
    }
  }

  // Warns of the first failure of the purge; those after it, until one works, are quiet.
  #purgeFailed(why) {
    if (!this.#purgeFailing) {
      this.#warn(this.#label + ': the purge failed (it is tried again in ' + this.#timing.purgeEveryMillis + ' ms): ' + why);
    }
    this.#purgeFailing = true;
  }

  // While the database counts as unreachable: lets calls through once it answers.
  async #probe() {
    if (!this.#failFast.away || this.#probing) return;
    this.#probing = true;
    let client;
    try {
      client = await this.#connect();
    } catch (e) {
      this.#probing = false;
      return;
    }
    let broken;
    try {
      await client.query({ text: 'SELECT 1', query_timeout: this.#timing.networkMillis });
      this.#failFast.reached();
    } catch (e) {
      broken = e; // still away; the next probe tries again
    } finally {
      release(client, broken);
      this.#probing = false;
    }
  }

  #probing = false;

  #unreachableAtStart(e) {
    this.#warn(this.#label + ': the database cannot be reached at start (' + describe(e)
      + '); requests are refused with 503 until it can be, and the table is prepared by the first call that reaches it');
    this.#failFast.awayFromStart(describe(e));
  }

  #failure(e) {
    const failure = new Error(this.#label + ': the database failed: ' + describe(e));
    failure.cause = e;
    return failure;
  }
}

// Gives a client back to its pool; one that failed otherwise than by the database's own error is
// dropped, since its connection may be broken or still busy with a statement.
function release(client, error) {
  client.removeListener('error', ignoreWhileHeld);
  client.release(error !== undefined && !isDatabaseError(error) ? error : undefined);
}

function ignoreWhileHeld() {}

function asBuffer(value) {
  if (Buffer.isBuffer(value)) return value;
  if (typeof value === 'string' && value.startsWith('\\x')) return Buffer.from(value.slice(2), 'hex');
  throw new Error('the insert returned a key that is no bytea');
}

function timedOut(e) {
  return isDatabaseError(e) && (e.code === QUERY_CANCELED || LOCK_GIVEN_UP.has(e.code));
}

function checkTableName(name) {
  if (typeof name !== 'string' || name.length === 0 || name.length > MAX_TABLE_NAME_LENGTH || !PLAIN_IDENTIFIER.test(name)) {
    throw new RangeError('table name must be 1 to ' + MAX_TABLE_NAME_LENGTH
      + ' lower-case ASCII letters, digits or underscores, not starting with a digit');
  }
  return name;
}

module.exports = { PostgresNonceStore, DEFAULT_TABLE };
