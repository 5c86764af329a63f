'use strict';
// The Express middleware and the Fastify plugin over real HTTP: what they read (the raw target
// behind a mount path, raw headers, the body before any parser), what the application sees after
// them (the parsers read the same body again), and the refusals they send.

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const path = require('node:path');
const expressLib = require('express');
const ruxo = require('..');
const { VECTORS } = require('./support/env');
const { send, exchange } = require('./support/raw-http');
const { signedRequest } = require('./support/signing');
const { startExpress, startFastify } = require('./support/apps');

const KEY = path.join(VECTORS, 'test-signing.key');
const verifier = ruxo.SignatureVerifier.fromKeyFile(KEY);
const HOST = 'api.example.com';
const options = { keyFile: KEY, hosts: [HOST], maxBodyBytes: 64 * 1024 };

const FRAMEWORKS = [
  ['Express', () => startExpress(options, { mount: '/api' })],
  ['Fastify', () => startFastify(options, { prefix: '/api' })],
];

for (const [framework, start] of FRAMEWORKS) {
  test(framework + ': honest requests reach the application with the body for its parsers', async (t) => {
    const server = await start();
    t.after(() => server.close());
    const json = Buffer.from('{"count":3,"item":"tea"}');
    const cases = [
      ['a GET under the mount path', { own: 'item=green%20tea&n=2' }, { item: 'green tea', n: '2' }, null],
      ['a form POST', { method: 'POST', own: 'item=tea&count=3', form: true, contentType: 'application/x-www-form-urlencoded' },
        { item: 'tea', count: '3' }, (parsed) => assert.equal(parsed.item, 'tea')],
      ['a JSON PUT', { method: 'PUT', path: '/api/orders/7', own: 'v=1', contentType: 'application/json; charset=utf-8', body: json },
        { v: '1' }, (parsed) => assert.deepEqual(parsed, { count: 3, item: 'tea' })],
      ['a DELETE', { method: 'DELETE', path: '/api/orders/7' }, {}, null],
      ['an empty body sent in chunks, all in one packet', { method: 'PUT', path: '/api/blob', contentType: 'application/octet-stream', body: Buffer.alloc(0), chunked: true },
        {}, (parsed) => assert.ok(parsed === '' || (parsed && Object.keys(parsed).length === 0), JSON.stringify(parsed))],
      ['a body sent in chunks', { method: 'PUT', path: '/api/orders/8', own: 'v=2', contentType: 'application/json', body: json, chunked: true },
        { v: '2' }, (parsed) => assert.deepEqual(parsed, { count: 3, item: 'tea' })],
    ];
    for (const [what, signing, params, checkParsed] of cases) {
      await t.test(what, async () => {
        const request = signedRequest(verifier, { host: HOST, path: '/api/orders', ...signing });
        const answer = signing.chunked ? await sendChunked(server.port, request) : await send(server.port, { ...request, host: HOST });
        assert.equal(answer.status, 200, answer.text);
        const seen = JSON.parse(answer.text);
        assert.deepEqual(seen.params, params);
        assert.equal(seen.keyLabel, 'default');
        assert.equal(seen.bodyHex, (signing.form ? request.body : signing.body || Buffer.alloc(0)).toString('hex'));
        if (checkParsed) checkParsed(seen.parsed);
      });
    }
  });

  test(framework + ': refusals are sent as the check answers them, and reach no handler', async (t) => {
    const server = await start();
    t.after(() => server.close());
    const honest = signedRequest(verifier, { host: HOST, own: 'item=tea' });
    await t.test('a tampered query', async () => {
      const answer = await send(server.port, { ...honest, target: honest.target.replace('item=tea', 'item=tee'), host: HOST });
      assert.equal(answer.status, 401);
      assert.deepEqual(answer.headers['www-authenticate'], ['RuxoSignature']);
      assert.deepEqual(answer.headers['cache-control'], ['no-store']);
      assert.deepEqual(answer.headers['content-type'], ['text/plain;charset=US-ASCII']);
      assert.equal(answer.text, 'refused\n');
    });
    await t.test('signed for another host', async () => {
      const other = signedRequest(verifier, { host: 'other.example.com' });
      assert.equal((await send(server.port, { ...other, host: HOST })).status, 401);
    });
    await t.test('a body over the limit, declared: 413 and the connection closed', async () => {
      const big = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.alloc(64 * 1024 + 1, 0x20) });
      const answer = await send(server.port, { ...big, host: HOST });
      assert.equal(answer.status, 413);
      assert.equal(answer.text, 'too large\n');
      assert.deepEqual(answer.headers.connection, ['close']);
    });
    await t.test('a body over the limit, in chunks', async () => {
      const big = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.alloc(64 * 1024 + 1, 0x20) });
      const answer = await sendChunked(server.port, big);
      assert.equal(answer.status, 413);
    });
    assert.equal(server.hits(), 0);
  });
}

test('Express: a body parser before the middleware leaves it nothing to verify', async (t) => {
  const app = expressLib();
  app.use(expressLib.json());
  app.use(ruxo.express(options));
  app.use((req, res) => res.send('reached'));
  const server = await new Promise((resolve) => { const s = app.listen(0, '127.0.0.1', () => resolve(s)); });
  t.after(() => { server.close(); server.closeAllConnections(); });
  const check = [];
  const request = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.from('{"a":1}') });
  const answer = await send(server.address().port, { ...request, host: HOST });
  check.push(answer.status, answer.text);
  assert.deepEqual(check, [401, 'refused\n']);
});

test('Express: the mount path does not change what is verified', async (t) => {
  // Signed for /api/orders, the app mounted at /api: the router sees /orders, the check /api/orders.
  const app = expressLib();
  const seenUrls = [];
  app.use('/api', ruxo.express(options), (req, res) => {
    seenUrls.push(req.url.split('?')[0]);
    res.send(req.ruxo.params.item);
  });
  const server = await new Promise((resolve) => { const s = app.listen(0, '127.0.0.1', () => resolve(s)); });
  t.after(() => { server.close(); server.closeAllConnections(); });
  const port = server.address().port;
  const honest = signedRequest(verifier, { host: HOST, path: '/api/orders', own: 'item=tea' });
  assert.equal((await send(port, { ...honest, host: HOST })).text, 'tea');
  assert.deepEqual(seenUrls, ['/orders']);
  // A request signed for the mount-stripped path is refused.
  const stripped = signedRequest(verifier, { host: HOST, path: '/orders', own: 'item=tea' });
  assert.equal((await send(port, { ...stripped, target: '/api' + stripped.target, host: HOST })).status, 401);
});

test('Express: bodies in flight beyond the buffer budget are refused with 503, and the budget comes back', async (t) => {
  const check = ruxo.signatureCheck({ ...options, maxBufferedBytes: 40000 });
  const app = expressLib();
  app.use(ruxo.express(check));
  app.use((req, res) => res.send('ok'));
  const server = await new Promise((resolve) => { const s = app.listen(0, '127.0.0.1', () => resolve(s)); });
  t.after(() => { server.close(); server.closeAllConnections(); });
  const port = server.address().port;
  // Two uploads of 30,000 bytes, the first held open halfway: the second cannot be buffered.
  const first = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.alloc(30000, 0x20) });
  const held = net.connect(port, '127.0.0.1');
  await new Promise((resolve) => held.once('connect', resolve));
  held.write('PUT ' + first.target + ' HTTP/1.1\r\nHost: ' + HOST + '\r\nContent-Type: application/json\r\nContent-Length: 30000\r\n\r\n');
  held.write(Buffer.alloc(25000, 0x20));
  while (check.bufferedBytes < 25000) await new Promise((resolve) => setTimeout(resolve, 5));
  const second = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.alloc(30000, 0x20) });
  const refused = await send(port, { ...second, host: HOST });
  assert.deepEqual([refused.status, refused.headers['retry-after']], [503, ['1']]);
  const answer = new Promise((resolve) => { const chunks = []; held.on('data', (c) => chunks.push(c)); held.on('end', () => resolve(Buffer.concat(chunks).toString())); });
  held.end(Buffer.alloc(5000, 0x20));
  assert.match(await answer, /^HTTP\/1.1 200/);
  assert.equal(check.bufferedBytes, 0);
  const third = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'application/json', body: Buffer.alloc(30000, 0x20) });
  assert.equal((await send(port, { ...third, host: HOST })).status, 200);
});

// Sends a request with a chunked body (no Content-Length), in pieces.
function sendChunked(port, request) {
  const body = request.body;
  let head = request.method + ' ' + request.target + ' HTTP/1.1\r\nHost: ' + HOST + '\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n';
  for (const [name, value] of request.headers) head += name + ': ' + value + '\r\n';
  const parts = [Buffer.from(head + '\r\n', 'latin1')];
  for (let at = 0; at < body.length; at += 7000) {
    const piece = body.subarray(at, at + 7000);
    parts.push(Buffer.from(piece.length.toString(16) + '\r\n'), piece, Buffer.from('\r\n'));
  }
  parts.push(Buffer.from('0\r\n\r\n'));
  return exchange(port, Buffer.concat(parts));
}
