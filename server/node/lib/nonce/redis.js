'use strict';
// A nonce store in Redis (6.2 or later), over ioredis: one server, or a Redis Cluster.

const { nonceKey } = require('./nonce-key');

const DEFAULT_PREFIX = 'ruxo:nonce:';
const DEFAULT_TIMEOUT_MS = 1000;
const DEFAULT_WAIT_TIMEOUT_MS = 500;
const COMMAND = 'ruxoNonceFirstUse';

// The one atomic first use, by the server's own clock: refuse an expiry that has passed (a SET
// whose PXAT has passed would succeed, and drop the key at once), else SET NX PXAT.
const FIRST_USE = `
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
if tonumber(ARGV[1]) <= now then return 0 end
if redis.call('SET', KEYS[1], '1', 'NX', 'PXAT', ARGV[1]) then return 1 end
return 0`;

/**
 * A NonceStore in Redis, through an ioredis client (Redis or Redis.Cluster). A nonce's key is
 * `prefix` and the hex SHA-256 of the nonce, and its first use is one script: SET key 1 NX PXAT
 * expiry, refused when the expiry has already passed by the server's clock. Redis drops expired
 * keys itself, so nothing needs purging.
 *
 * Durability is the server's: with appendfsync always, a crash loses no acknowledged nonce; with
 * everysec, up to a second of them. Replication is asynchronous, so a failover can lose
 * acknowledged nonces, unless `waitReplicas` replicas confirm each first use (WAIT): a first use
 * that fewer confirm within waitTimeoutMs rejects (503; the nonce stays used on the master).
 * The server's maxmemory-policy must be noeviction: any other policy may evict unexpired nonces.
 *
 * Each call rejects when no answer comes within timeoutMs (plus waitTimeoutMs with waitReplicas).
 * The store never closes the client.
 */
class RedisNonceStore {
  #client;
  #prefix;
  #waitReplicas;
  #waitTimeoutMs;
  #timeoutMs;

  /** Options: prefix ('ruxo:nonce:'), waitReplicas (0), waitTimeoutMs (500), timeoutMs (1000). */
  constructor(client, { prefix = DEFAULT_PREFIX, waitReplicas = 0, waitTimeoutMs = DEFAULT_WAIT_TIMEOUT_MS, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
    if (client == null || typeof client.defineCommand !== 'function') throw new TypeError('RedisNonceStore takes an ioredis client (Redis or Cluster)');
    if (typeof prefix !== 'string') throw new TypeError('prefix is a string');
    for (const [name, value, min] of [['waitReplicas', waitReplicas, 0], ['waitTimeoutMs', waitTimeoutMs, 1], ['timeoutMs', timeoutMs, 1]]) {
      if (!Number.isInteger(value) || value < min) throw new RangeError(name + ' must be an integer of at least ' + min + ', not ' + value);
    }
    this.#client = client;
    this.#prefix = prefix;
    this.#waitReplicas = waitReplicas;
    this.#waitTimeoutMs = waitTimeoutMs;
    this.#timeoutMs = timeoutMs;
    if (typeof client[COMMAND] !== 'function') client.defineCommand(COMMAND, { numberOfKeys: 1, lua: FIRST_USE });
  }

  /**
   * Resolves true when this call recorded `nonce` until `expiresAtMillis`; false when it was
   * recorded before or the expiry has passed by the server's clock. Rejects on any error of the
   * server or the client, on too few replicas, and when no answer comes in time.
   */
  firstUse(nonce, expiresAtMillis) {
    const key = this.#prefix + nonceKey(nonce).toString('hex');
    if (!Number.isSafeInteger(expiresAtMillis)) return Promise.reject(new TypeError('expiresAtMillis is an integer of milliseconds'));
    const answer = this.#waitReplicas === 0
      ? this.#client[COMMAND](key, String(expiresAtMillis)).then((recorded) => recorded === 1)
      : this.#firstUseConfirmed(key, expiresAtMillis);
    return bounded(answer, this.#timeoutMs + (this.#waitReplicas === 0 ? 0 : this.#waitTimeoutMs));
  }

  // The script and WAIT in one pipeline, so that both go to the server that holds the key.
  async #firstUseConfirmed(key, expiresAtMillis) {
    const results = await this.#client.pipeline()[COMMAND](key, String(expiresAtMillis))
      .wait(this.#waitReplicas, this.#waitTimeoutMs).exec();
    for (const [error] of results) if (error) throw error;
    const recorded = results[0][1] === 1;
    const confirmed = results[1][1];
    if (recorded && confirmed < this.#waitReplicas) {
      throw new Error('nonce store (Redis): ' + confirmed + ' of ' + this.#waitReplicas
        + ' replicas confirmed the first use within ' + this.#waitTimeoutMs + ' ms');
    }
    return recorded;
  }

  /**
   * Checks that each server can serve: Redis 6.2 or later (SET ... PXAT), and a maxmemory-policy
   * of noeviction where CONFIG may be read. Rejects with what to change.
   */
  async prepare() {
    const servers = typeof this.#client.nodes === 'function' && this.#client.isCluster ? this.#client.nodes('master') : [this.#client];
    for (const server of servers) {
      const info = await bounded(server.info('server'), this.#timeoutMs);
      const version = /redis_version:(\d+)\.(\d+)/.exec(info);
      if (version === null || Number(version[1]) * 100 + Number(version[2]) < 602) {
        throw new Error('nonce store (Redis): the server is Redis ' + (version ? version[1] + '.' + version[2] : '(unknown)')
          + '; the store needs 6.2 or later (SET ... PXAT)');
      }
      let policy = null;
      try {
        policy = (await bounded(server.config('GET', 'maxmemory-policy'), this.#timeoutMs))[1];
      } catch (e) {
        // CONFIG is often disabled on managed servers: their policy is the operator's to set.
      }
      if (policy != null && policy !== 'noeviction') {
        throw new Error('nonce store (Redis): maxmemory-policy is ' + policy + ', which may evict unexpired nonces'
          + ' and let their requests be replayed; run CONFIG SET maxmemory-policy noeviction (and set it in redis.conf)');
      }
    }
  }

  toString() {
    return 'RedisNonceStore[prefix=' + this.#prefix + ', waitReplicas=' + this.#waitReplicas + ']';
  }
}

// The answer, or a rejection once `ms` have passed without one.
function bounded(answer, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('nonce store (Redis): no answer within ' + ms + ' ms')), ms);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

module.exports = { RedisNonceStore, DEFAULT_PREFIX };
