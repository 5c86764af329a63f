'use strict';
// The project's own client against the Node server: OkHttp with the SigningInterceptor and the
// dev build's library (signing with the build's key) sends honest requests to Express; copies of
// what it sent, replayed or tampered with, are refused; and a server whose clock is far from the
// phone's proves it, so that the interceptor adopts its time and its retry passes.

const test = require('node:test');
const assert = require('node:assert/strict');
const ruxo = require('..');
const { need, LIBRARY_KEY_FILE } = require('./support/env');
const { send } = require('./support/raw-http');
const { startExpress } = require('./support/apps');
const { throughInterceptor, wire } = require('./support/signing-client');

const env = need('RUXO_OKHTTP_JAR', 'RUXO_CORE_LIB_DIR');
const skip = typeof env === 'string' && env;

test('the interceptor against Express: honest, replayed, tampered, and a time proof adopted', { skip }, async (t) => {
  const server = await startExpress({ keyFile: LIBRARY_KEY_FILE }, { mount: '/api' });
  const ahead = await startExpress({ keyFile: LIBRARY_KEY_FILE, clock: () => Date.now() + 1000000 }, { mount: '/api' });
  t.after(() => Promise.all([server.close(), ahead.close()]));
  const base = 'http://127.0.0.1:' + server.port;
  const json = Buffer.from('{"item":"tea","count":3}');
  const answers = await throughInterceptor(env, [
    { method: 'GET', url: base + '/api/orders?item=green%20tea&n=2' },
    { method: 'POST', url: base + '/api/orders', contentType: 'application/x-www-form-urlencoded', body: Buffer.from('item=tea&count=3') },
    { method: 'PUT', url: base + '/api/orders/7?v=1', contentType: 'application/json; charset=utf-8', body: json },
    { method: 'DELETE', url: base + '/api/orders/7' },
    { method: 'GET', url: 'http://127.0.0.1:' + ahead.port + '/api/orders?item=late' },
  ]);
  const [get, form, put, del, late] = answers;
  for (const answer of answers) assert.equal(answer.failed, undefined, answer.failed);
  const seen = (answer) => JSON.parse(answer.body.toString());
  assert.deepEqual([get.status, seen(get).params], [200, { item: 'green tea', n: '2' }]);
  assert.deepEqual([form.status, seen(form).params, seen(form).parsed.item], [200, { item: 'tea', count: '3' }, 'tea']);
  assert.deepEqual([put.status, seen(put).params, seen(put).parsed], [200, { v: '1' }, { item: 'tea', count: 3 }]);
  assert.deepEqual([del.status, seen(del).params], [200, {}]);
  assert.deepEqual([late.status, late.offsetsAdopted, late.attempts, seen(late).params], [200, 1, 2, { item: 'late' }]);

  await t.test('replayed copies are refused', async () => {
    for (const answer of [get, form, put, del]) {
      assert.equal((await send(server.port, wire(answer.sent))).status, 401, answer.sent.method);
    }
  });
  await t.test('tampered copies are refused', async () => {
    const tampered = [
      { ...wire(get.sent), target: wire(get.sent).target.replace('green%20tea', 'green%20tee') },
      { ...wire(form.sent), body: Buffer.from(form.sent.body.toString('latin1').replace('count=3', 'count=9'), 'latin1') },
      { ...wire(put.sent), body: Buffer.from(json.toString().replace('3', '9')) },
      { ...wire(put.sent), target: wire(put.sent).target.replace('v=1', 'v=2') },
    ];
    for (const request of tampered) assert.equal((await send(server.port, request)).status, 401, request.target);
    assert.equal((await send(server.port, { method: 'GET', target: '/api/orders?item=tea', host: '127.0.0.1:' + server.port })).status, 401);
  });
  assert.equal(server.hits(), 4);
  assert.ok(ruxo.SignatureVerifier.fromKeyFile(LIBRARY_KEY_FILE).verify(new URL(get.sent.url).search.slice(1)).ok);
});

test('the interceptor\'s bound headers against a service that requires one, and a retired key', { skip }, async (t) => {
  const VECTORS_KEY = require('node:path').join(require('./support/env').VECTORS, 'test-signing.key');
  const requiring = await startExpress({ keyFile: LIBRARY_KEY_FILE, requiredHeaders: ['authorization'] }, { mount: '/api' });
  // A service that has retired the build's key, and verifies another.
  const rotated = await startExpress({ keyFile: VECTORS_KEY, retiredKeyFiles: [{ label: 'old', path: LIBRARY_KEY_FILE }] }, { mount: '/api' });
  t.after(() => Promise.all([requiring.close(), rotated.close()]));
  const auth = [['Authorization', 'Bearer 3q2-7w']];
  const [bound, changed, retired, unbound] = await throughInterceptor(env, [
    { method: 'GET', url: 'http://127.0.0.1:' + requiring.port + '/api/orders?item=tea', headers: auth },
    { method: 'GET', url: 'http://127.0.0.1:' + requiring.port + '/api/orders?item=tea', headers: auth },
    { method: 'GET', url: 'http://127.0.0.1:' + rotated.port + '/api/orders?item=tea', headers: auth },
    { method: 'GET', url: 'http://127.0.0.1:' + requiring.port + '/api/orders?item=tea' },
  ], ['Authorization']);
  assert.equal(bound.status, 200);
  assert.match(bound.sent.url, /ruxo_headers=authorization&ruxo_headers_sha256=[0-9a-f]{64}/);
  // The same signed request with the bound header changed on the way.
  const copy = { ...wire(changed.sent), headers: [['Authorization', 'Bearer other']] };
  assert.equal((await send(requiring.port, copy)).status, 401);
  assert.deepEqual([retired.status, retired.keysRetired], [401, 1]);
  // A request that lacks a header the interceptor binds is never sent.
  assert.match(unbound.failed, /Authorization/i);
  assert.equal(requiring.hits(), 2);
});
