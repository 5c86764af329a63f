'use strict';
// The published vectors, every row: signing, strict verification, key rings, and the HTTP rows
// sent over real HTTP to Express and to Fastify with the server's clock set to each row's time.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const ruxo = require('..');
const { VECTORS } = require('./support/env');
const { rows, bytes, httpRequests } = require('./support/vectors');
const { send } = require('./support/raw-http');
const { startExpress, startFastify } = require('./support/apps');

const KEY_FILE = path.join(VECTORS, 'test-signing.key');
const NEW_KEY_FILE = path.join(VECTORS, 'test-signing-2.key');
const verifier = ruxo.SignatureVerifier.fromKeyFile(KEY_FILE);

// The pairs of a verification as the vectors' JSON writes them: decoded, in request order.
const pairsOf = (verification) => verification.pairs.map((pair) => [pair.name, pair.value]);

test('signing vectors: canonical string, signed string, and verification of each', () => {
  for (const row of rows('signing-vectors.tsv')) {
    const params = bytes(row.params_hex);
    assert.equal(ruxo.SignatureVerifier.canonical(params).toString('hex'), row.canonical_hex, row.name);
    const signed = verifier.sign(params);
    assert.equal(signed.toString('hex'), row.signed_hex, row.name);
    // The strict verifier accepts exactly the signed strings whose parameters are in strict form.
    const strict = ruxo.SignatureVerifier.isStrictForm(params);
    assert.equal(verifier.verify(signed).ok, strict, row.name);
    if (!strict) continue;
    for (let i = signed.length - 32; i < signed.length; ++i) {
      const altered = Buffer.from(signed);
      altered[i] = altered[i] === 0x30 ? 0x31 : 0x30;
      assert.equal(verifier.verify(altered).failure, 'SIGNATURE_MISMATCH', row.name + ' altered at ' + i);
    }
  }
});

test('strict vectors: the verdict and the verified pairs of each', () => {
  for (const row of rows('strict-vectors.tsv')) {
    const result = verifier.verify(bytes(row.sent_hex));
    assert.equal(result.ok ? 'ok' : 'bad', row.strict, row.name);
    if (result.ok) assert.deepEqual(pairsOf(result), Object.entries(JSON.parse(row.parameters)), row.name);
    // The same bytes as a latin1 string give the same answer.
    assert.equal(verifier.verify(bytes(row.sent_hex).toString('latin1')).ok, result.ok, row.name);
  }
});

test('key ring vectors: the key that verifies each, before and during a rotation', () => {
  const before = new ruxo.SignatureVerifier(ruxo.KeyRing.builder().addKeyFile('test-signing.key', KEY_FILE).build());
  const during = new ruxo.SignatureVerifier(ruxo.KeyRing.builder()
    .addKeyFile('test-signing-2.key', NEW_KEY_FILE).addKeyFile('test-signing.key', KEY_FILE).build());
  for (const row of rows('ring-vectors.tsv')) {
    const sent = bytes(row.sent_hex);
    assert.equal(before.verify(sent).keyLabel || 'bad', row.before_rotation, row.name);
    assert.equal(during.verify(sent).keyLabel || 'bad', row.during_rotation, row.name);
  }
});

// What is wrong with the answer to a row, or null. A row the check refuses may be refused by
// Node's own HTTP parser instead (400: a raw space in the request line, say).
function wrongAnswer(row, answer) {
  if (answer.status === 400 && row.status !== '200') return null;
  if (answer.status !== Number(row.status)) return 'status ' + answer.status + ', the row says ' + row.status;
  const refusal = answer.headers['ruxo-refusal'];
  if (row.verdict === 'TIME') {
    if (refusal?.[0] !== 'time') return 'no Ruxo-Refusal: time';
    if (answer.headers['ruxo-time']?.[0] !== row.time_proof) return 'proof ' + answer.headers['ruxo-time'] + ', the row says ' + row.time_proof;
    return null;
  }
  if (row.verdict === 'RETIRED_KEY') return refusal?.[0] === 'key' ? null : 'no Ruxo-Refusal: key';
  if (refusal !== undefined) return 'a Ruxo-Refusal header on a refusal not for time or a retired key';
  if (row.verdict !== 'accepted') return null;
  const own = JSON.parse(answer.text).own;
  return own === row.own_pairs ? null : 'own pairs ' + own + ', the row says ' + row.own_pairs;
}

for (const [framework, start] of [['Express', startExpress], ['Fastify', startFastify]]) {
  test('HTTP vectors over real HTTP to ' + framework + ', the server\'s clock at each row\'s time', async () => {
    let nowMillis = 0;
    const clock = () => nowMillis;
    // One server for each set of settings the rows use, all with one nonce store.
    const nonceStore = new ruxo.InMemoryNonceStore({ clock });
    const servers = new Map();
    const serverFor = async (settings) => {
      const key = JSON.stringify(settings);
      if (!servers.has(key)) {
        servers.set(key, await start({ keyFile: KEY_FILE, windowSeconds: 300, clockSkewSeconds: 60, clock, nonceStore, ...settings }));
      }
      return servers.get(key);
    };
    const wrong = [];
    try {
      for (const { row, request, settings, nowMillis: at } of httpRequests()) {
        const server = await serverFor(settings);
        nowMillis = at;
        const hits = server.hits();
        const answer = await send(server.port, request);
        const why = wrongAnswer(row, answer);
        if (why !== null) wrong.push(row.name + ': ' + why);
        if (row.status !== '200' && server.hits() !== hits) wrong.push(row.name + ': reached the application');
      }
    } finally {
      await Promise.all([...servers.values()].map((server) => server.close()));
    }
    assert.deepEqual(wrong, []);
  });
}
