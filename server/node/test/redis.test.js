'use strict';
// The Redis store on real Redis servers: first use once by the server's own clock, an
// append-only file (appendfsync always) that loses no acknowledged nonce in a crash, replicas
// confirmed with WAIT, and a cluster of three masters where a stopped node fails only its own
// nonces, within the store's bound; copies of signed requests raced to two Express servers on one
// server and on the cluster, one accepted each time.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const ruxo = require('..');
const { need } = require('./support/env');
const { startRedis, startCluster } = require('./support/redis');
const { LIBRARY_KEY_FILE } = require('./support/env');
const { send } = require('./support/raw-http');
const { signedRequest } = require('./support/signing');
const { startExpress } = require('./support/apps');

const env = need('RUXO_REDIS_SERVER');
const skip = typeof env === 'string' && env;
const nonce = () => crypto.randomBytes(16).toString('hex');
const keyOf = (n) => 'ruxo:nonce:' + crypto.createHash('sha256').update(n).digest('hex');

test('one Redis server: first use once, by the server\'s clock', { skip }, async (t) => {
  const redis = await startRedis(env.RUXO_REDIS_SERVER);
  t.after(() => redis.stop());
  const client = redis.client();
  const store = new ruxo.RedisNonceStore(client);
  await store.prepare();
  const n = nonce();
  const expires = Date.now() + 60000;
  assert.equal(await store.firstUse(n, expires), true);
  assert.equal(await store.firstUse(n, expires), false);
  // Kept exactly until its expiry, and dropped by Redis itself then.
  assert.equal(Number(await client.pexpiretime(keyOf(n))), expires);
  // An expiry that has passed by the server's clock is refused and leaves no key.
  const late = nonce();
  assert.equal(await store.firstUse(late, Date.now() - 1), false);
  assert.equal(await client.exists(keyOf(late)), 0);
  // A policy that may evict unexpired nonces is refused at start.
  await client.config('SET', 'maxmemory-policy', 'volatile-lru');
  await assert.rejects(store.prepare(), /maxmemory-policy is volatile-lru, which may evict unexpired nonces/);
});

test('appendfsync always: a crash loses no acknowledged nonce', { skip }, async (t) => {
  const aof = ['--appendonly', 'yes', '--appendfsync', 'always'];
  const first = await startRedis(env.RUXO_REDIS_SERVER, aof);
  const nonces = Array.from({ length: 200 }, nonce);
  const expires = Date.now() + 120000;
  const store = new ruxo.RedisNonceStore(first.client());
  assert.deepEqual(new Set(await Promise.all(nonces.map((n) => store.firstUse(n, expires)))), new Set([true]));
  await first.kill('SIGKILL');
  await first.stop({ keepFolder: true });
  const again = await startRedis(env.RUXO_REDIS_SERVER, aof, { port: first.port, folder: first.folder });
  t.after(() => again.stop());
  const after = new ruxo.RedisNonceStore(again.client());
  assert.deepEqual(new Set(await Promise.all(nonces.map((n) => after.firstUse(n, expires)))), new Set([false]));
});

test('waitReplicas: a first use confirmed by a replica, and a 503 within the bound without one', { skip }, async (t) => {
  // A full resynchronisation at once, not after the diskless sync's delay of 5 s.
  const primary = await startRedis(env.RUXO_REDIS_SERVER, ['--repl-diskless-sync-delay', '0']);
  t.after(() => primary.stop());
  const replica = await startRedis(env.RUXO_REDIS_SERVER, ['--replicaof', '127.0.0.1', String(primary.port)]);
  const client = primary.client();
  const deadline = Date.now() + 10000;
  // Ready once the replica has acknowledged a write.
  while (await client.set('ready', '1') && await client.wait(1, 200) !== 1) {
    assert.ok(Date.now() < deadline, 'the replica did not connect');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const store = new ruxo.RedisNonceStore(client, { waitReplicas: 1, waitTimeoutMs: 300 });
  const n = nonce();
  assert.equal(await store.firstUse(n, Date.now() + 60000), true);
  assert.equal(await replica.client().exists(keyOf(n)), 1);
  assert.equal(await store.firstUse(n, Date.now() + 60000), false);
  await replica.stop();
  const started = Date.now();
  await assert.rejects(store.firstUse(nonce(), Date.now() + 60000), /0 of 1 replicas confirmed/);
  assert.ok(Date.now() - started < 1300);
});

test('a cluster of three masters: nonces on every node, and a stopped node fails only its own, in bounded time', { skip }, async (t) => {
  const cluster = await startCluster(env.RUXO_REDIS_SERVER);
  t.after(() => cluster.stop());
  const client = cluster.cluster();
  const store = new ruxo.RedisNonceStore(client, { timeoutMs: 500 });
  await store.prepare();
  const nonces = Array.from({ length: 300 }, nonce);
  const expires = Date.now() + 120000;
  assert.deepEqual(new Set(await Promise.all(nonces.map((n) => store.firstUse(n, expires)))), new Set([true]));
  assert.deepEqual(new Set(await Promise.all(nonces.map((n) => store.firstUse(n, expires)))), new Set([false]));
  // Each node holds some of them.
  const held = await Promise.all(cluster.servers.map((s) => s.client().dbsize()));
  assert.ok(held.every((count) => count > 0), 'keys per node: ' + held);
  assert.equal(held.reduce((a, b) => a + b, 0), 300);
  // The pipeline of WAIT goes to the key's own node (no replica here, so none confirms).
  const waiting = new ruxo.RedisNonceStore(client, { waitReplicas: 1, waitTimeoutMs: 100 });
  await assert.rejects(waiting.firstUse(nonce(), expires), /0 of 1 replicas confirmed/);
  // Stop one master: its nonces fail (the check answers 503) within the bound, the others pass.
  const stopped = cluster.servers[2];
  const live = cluster.servers[0].client();
  const ranges = (await live.cluster('SLOTS')).filter((range) => range[2][1] === stopped.port);
  const onStopped = async (n) => {
    const slot = await live.cluster('KEYSLOT', keyOf(n));
    return ranges.some(([from, to]) => slot >= from && slot <= to);
  };
  const fresh = Array.from({ length: 60 }, nonce);
  const expected = await Promise.all(fresh.map(async (n) => ((await onStopped(n)) ? 'failed' : true)));
  await stopped.kill('SIGKILL');
  const started = Date.now();
  const answers = await Promise.all(fresh.map((n) => store.firstUse(n, expires).then((first) => first, () => 'failed')));
  const elapsed = Date.now() - started;
  assert.ok(elapsed < 1500, 'answered in ' + elapsed + ' ms');
  assert.deepEqual(answers, expected);
  assert.ok(answers.includes('failed') && answers.includes(true));
});

// Two Express servers, each with a store of its own over the same Redis, get 16 copies of one
// signed request at once, 20 times: exactly one copy is accepted each time.
async function raceCopies(t, newClient) {
  const servers = [];
  for (let i = 0; i < 2; ++i) {
    const store = new ruxo.RedisNonceStore(newClient());
    await store.prepare();
    const server = await startExpress({ keyFile: LIBRARY_KEY_FILE, nonceStore: store }, { mount: '/api' });
    t.after(() => server.close());
    servers.push(server);
  }
  const verifier = ruxo.SignatureVerifier.fromKeyFile(LIBRARY_KEY_FILE);
  const HOST = 'orders.example.com';
  for (let race = 0; race < 20; ++race) {
    const request = signedRequest(verifier, { host: HOST, own: 'item=tea&race=' + race });
    const copies = Array.from({ length: 16 }, (_, i) => send(servers[i % 2].port, { ...request, host: HOST }));
    const statuses = (await Promise.all(copies)).map((answer) => answer.status);
    assert.equal(statuses.filter((s) => s === 200).length, 1, 'race ' + race + ': ' + statuses);
    assert.ok(statuses.every((s) => s === 200 || s === 401), 'race ' + race + ': ' + statuses);
  }
}

test('one Redis server shared by two Node servers: 16 copies of a request raced, 20 times, one accepted each', { skip }, async (t) => {
  const redis = await startRedis(env.RUXO_REDIS_SERVER);
  t.after(() => redis.stop());
  await raceCopies(t, () => redis.client());
});

test('a Redis Cluster shared by two Node servers: 16 copies of a request raced, 20 times, one accepted each', { skip }, async (t) => {
  const cluster = await startCluster(env.RUXO_REDIS_SERVER);
  t.after(() => cluster.stop());
  await raceCopies(t, () => cluster.cluster());
});
