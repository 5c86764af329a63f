'use strict';
// The check on plain values: the host and header bindings, required headers, retired keys,
// UTF-8-only escapes, the order in which refusals win, store failures, the buffer budget and the
// listener. Requests are made as the interceptor makes them, then altered.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Readable } = require('node:stream');
const ruxo = require('..');
const { VECTORS } = require('./support/env');
const { signedRequest } = require('./support/signing');

const KEY = path.join(VECTORS, 'test-signing.key');
const OLD_KEY = path.join(VECTORS, 'test-signing-2.key');
const verifier = ruxo.SignatureVerifier.fromKeyFile(KEY);
const HOST = 'api.example.com';

// A request's plain values for check(), with its Host header first.
function inbound(request, { host = HOST, extraHeaders = [] } = {}) {
  const rawHeaders = [];
  if (host !== null) rawHeaders.push('Host', host);
  for (const [name, value] of [...request.headers, ...extraHeaders]) rawHeaders.push(name, value);
  if (request.body !== null) rawHeaders.push('Content-Length', String(request.body.length));
  return { method: request.method, target: request.target, rawHeaders, body: request.body };
}

const refusalOf = (verdict) => (verdict.accepted ? 'accepted' : verdict.refusal);

test('ruxo_host: the names of the service, or the request\'s own authority', async (t) => {
  const cases = [
    // [what, check options, signed for, request options, verdict]
    ['one of the service\'s names', { hosts: [HOST] }, HOST, {}, 'accepted'],
    ['a name configured in another case', { hosts: ['API.Example.COM', 'b.example.com'] }, HOST, {}, 'accepted'],
    ['another of the names, as a string', { hosts: 'a.example.com,\n' + HOST }, HOST, {}, 'accepted'],
    ['another host', { hosts: [HOST] }, 'evil.example.com', {}, 'HOST'],
    ['the right host with a port the service does not name', { hosts: [HOST] }, HOST + ':8443', {}, 'HOST'],
    ['no ruxo_host', { hosts: [HOST] }, null, {}, 'HOST'],
    ['no ruxo_host, while unbound hosts are accepted', { hosts: [HOST], acceptUnboundHost: true }, null, {}, 'accepted'],
    ['a wrong ruxo_host, while unbound hosts are accepted', { hosts: [HOST], acceptUnboundHost: true }, 'evil.example.com', {}, 'HOST'],
    ['no names: the Host header, lower-cased', {}, 'api.example.com:8443', { host: 'API.example.com:8443' }, 'accepted'],
    ['no names: a Host header for another port', {}, 'api.example.com:8443', { host: 'api.example.com:9443' }, 'HOST'],
    ['no names and no Host header', {}, HOST, { host: null }, 'HOST'],
    ['an IPv6 literal in its brackets', {}, '[::1]:8080', { host: '[::1]:8080' }, 'accepted'],
  ];
  for (const [what, options, signedFor, requestOptions, verdict] of cases) {
    await t.test(what, async () => {
      const check = ruxo.signatureCheck({ keyFile: KEY, ...options });
      const request = signedRequest(verifier, { own: 'item=tea', host: signedFor });
      assert.equal(refusalOf(await check.check(inbound(request, requestOptions))), verdict);
    });
  }
  await t.test('a target in absolute form: its authority, not the Host header', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY });
    const request = signedRequest(verifier, { host: HOST });
    request.target = 'http://' + HOST + request.target;
    assert.equal(refusalOf(await check.check(inbound(request, { host: 'other.example.com' }))), 'accepted');
  });
  await t.test('two Host headers', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
    const request = signedRequest(verifier, { host: HOST });
    assert.equal(refusalOf(await check.check(inbound(request, { extraHeaders: [['Host', HOST]] }))), 'REPEATED_HEADER');
  });
});

test('bound headers and required headers', async (t) => {
  const AUTH = ['Authorization', 'Bearer abc.def'];
  const cases = [
    // [what, check options, signing options, headers sent instead of the bound ones (or null), verdict]
    ['a bound header as signed', {}, { boundHeaders: [AUTH] }, null, 'accepted'],
    ['two, in the client\'s order', {}, { boundHeaders: [['X-B', '2'], AUTH] }, null, 'accepted'],
    ['spaces and tabs around the value are not part of it', {}, { boundHeaders: [AUTH] }, [['Authorization', ' \tBearer abc.def\t ']], 'accepted'],
    ['its value changed', {}, { boundHeaders: [AUTH] }, [['Authorization', 'Bearer other']], 'HEADERS'],
    ['its value\'s case changed', {}, { boundHeaders: [AUTH] }, [['Authorization', 'bearer abc.def']], 'HEADERS'],
    ['missing', {}, { boundHeaders: [AUTH] }, [], 'HEADERS'],
    ['repeated', {}, { boundHeaders: [AUTH] }, [AUTH, AUTH], 'HEADERS'],
    ['a header the service requires, bound', { requiredHeaders: ['Authorization'] }, { boundHeaders: [AUTH] }, null, 'accepted'],
    ['a header the service requires, not bound', { requiredHeaders: 'authorization' }, {}, [AUTH], 'REQUIRED_HEADER'],
    ['another header bound than the one required', { requiredHeaders: ['authorization'] }, { boundHeaders: [['X-B', '2']] }, [['X-B', '2'], AUTH], 'REQUIRED_HEADER'],
    ['required and bound, but changed', { requiredHeaders: ['authorization'] }, { boundHeaders: [AUTH] }, [['Authorization', 'x']], 'HEADERS'],
  ];
  for (const [what, options, signing, sent, verdict] of cases) {
    await t.test(what, async () => {
      const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST], ...options });
      const request = signedRequest(verifier, { host: HOST, ...signing });
      if (sent !== null) request.headers = sent;
      assert.equal(refusalOf(await check.check(inbound(request))), verdict);
    });
  }
  const malformed = [
    ['a list without its hash', (text) => text.replace(/&ruxo_headers_sha256=[0-9a-f]{64}/, '')],
    ['a hash without its list', (text) => text.replace(/&ruxo_headers=[^&]*/, '')],
    ['a name in upper case', (text) => text.replace('ruxo_headers=authorization', 'ruxo_headers=Authorization')],
    ['an empty name', (text) => text.replace('ruxo_headers=authorization', 'ruxo_headers=authorization%2C')],
    ['a name twice', (text) => text.replace('ruxo_headers=authorization', 'ruxo_headers=authorization%2Cauthorization')],
    ['a name that is no token', (text) => text.replace('ruxo_headers=authorization', 'ruxo_headers=auth%20orization')],
    ['a hash in upper case', (text) => text.replace(/ruxo_headers_sha256=([0-9a-f]{64})/, (_, hex) => 'ruxo_headers_sha256=' + hex.toUpperCase())],
  ];
  for (const [what, alter] of malformed) {
    await t.test('malformed: ' + what, async () => {
      const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
      const honest = signedRequest(verifier, { host: HOST, boundHeaders: [AUTH] });
      const text = alter(honest.text.slice(0, -38));
      assert.notEqual(text, honest.text.slice(0, -38), 'the alteration changed nothing');
      const request = { ...honest, target: '/api/orders?' + verifier.sign(text) };
      assert.equal(refusalOf(await check.check(inbound(request))), 'BINDING');
    });
  }
});

test('which refusal wins when two checks fail', async (t) => {
  const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST], requiredHeaders: ['authorization'] });
  const cases = [
    ['another method and another host: METHOD', { method: 'PUT', host: 'evil.example.com' }, { method: 'GET' }, 'METHOD'],
    ['another path and another host: PATH', { path: '/api/admin', host: 'evil.example.com' }, { pathSent: '/api/orders' }, 'PATH'],
    ['another host and another Content-Type: HOST', { host: 'evil.example.com', contentType: 'text/plain', body: Buffer.from('x') }, { contentTypeSent: 'text/html' }, 'HOST'],
    ['another Content-Encoding and no required header: CONTENT_ENCODING', { host: HOST, contentType: 'text/plain', contentEncoding: 'gzip', body: Buffer.from('x') }, { contentEncodingSent: 'br' }, 'CONTENT_ENCODING'],
    ['no required header and a changed bound one: REQUIRED_HEADER', { host: HOST, boundHeaders: [['X-B', '1']] }, { headersSent: [['X-B', '2']] }, 'REQUIRED_HEADER'],
    ['a changed bound header and a stale time: HEADERS', { host: HOST, boundHeaders: [['Authorization', 'a']], time: 1000 }, { headersSent: [['Authorization', 'b']] }, 'HEADERS'],
  ];
  for (const [what, signing, change, verdict] of cases) {
    await t.test(what, async () => {
      const request = signedRequest(verifier, signing);
      if (change.method) request.method = change.method;
      if (change.pathSent) request.target = change.pathSent + request.target.slice(request.target.indexOf('?'));
      if (change.contentTypeSent) request.headers = request.headers.map(([n, v]) => [n, n === 'Content-Type' ? change.contentTypeSent : v]);
      if (change.contentEncodingSent) request.headers = request.headers.map(([n, v]) => [n, n === 'Content-Encoding' ? change.contentEncodingSent : v]);
      if (change.headersSent) request.headers = change.headersSent;
      assert.equal(refusalOf(await check.check(inbound(request))), verdict);
    });
  }
});

test('a retired key is refused for what it is, and the listener is told its label', async () => {
  const told = [];
  const check = ruxo.signatureCheck({
    keyFile: KEY, hosts: [HOST], retiredKeyFiles: [{ label: '2025-06', path: OLD_KEY }],
    listener: { refused: (name, status, keyLabel) => told.push([name, status, keyLabel]) },
  });
  const old = ruxo.SignatureVerifier.fromKeyFile(OLD_KEY);
  const verdict = await check.check(inbound(signedRequest(old, { host: HOST })));
  assert.equal(verdict.refusal, 'RETIRED_KEY');
  assert.equal(verdict.status, 401);
  assert.deepEqual(Object.entries(verdict.headers), [['WWW-Authenticate', 'RuxoSignature'], ['Ruxo-Refusal', 'key'],
    ['Cache-Control', 'no-store'], ['Content-Type', 'text/plain;charset=US-ASCII']]);
  // A signature under no key at all is a mismatch still, and says nothing.
  const other = new ruxo.SignatureVerifier(Buffer.from('another key of 28 bytes!!!!!'));
  const mismatch = await check.check(inbound(signedRequest(other, { host: HOST })));
  assert.equal(mismatch.refusal, 'SIGNATURE_MISMATCH');
  assert.equal(mismatch.headers['Ruxo-Refusal'], undefined);
  // A refusal after the signature verified names the key that verified it.
  const replayed = signedRequest(verifier, { host: HOST });
  await check.check(inbound(replayed));
  await check.check(inbound(replayed));
  assert.deepEqual(told, [['RETIRED_KEY', 401, '2025-06'], ['SIGNATURE_MISMATCH', 401, null], ['REPLAY', 401, 'default']]);
  // A key both in the ring and retired is a mistake of the settings.
  assert.throws(() => ruxo.signatureCheck({ keyFile: KEY, retiredKeyFiles: [{ label: 'again', path: KEY }] }), /also a key of the ring/);
});

test('escapes in the path and the query spell well-formed UTF-8', async (t) => {
  const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
  const paths = [
    ['/api/%C3%A9', 'accepted'], ['/api/%E5%8C%97%E4%BA%AC', 'accepted'], ['/api/%F0%9F%98%80', 'accepted'],
    ['/api/%C3', 'PATH_NOT_NORMAL'], ['/api/%C3x', 'PATH_NOT_NORMAL'], ['/api/%A9', 'PATH_NOT_NORMAL'],
    ['/api/%C0%80', 'PATH_NOT_NORMAL'], ['/api/%ED%A0%80', 'PATH_NOT_NORMAL'], ['/api/%F4%90%80%80', 'PATH_NOT_NORMAL'],
    ['/api/%E2%82', 'PATH_NOT_NORMAL'], ['/api/%C3/%A9', 'PATH_NOT_NORMAL'], ['/api/%FF', 'PATH_NOT_NORMAL'],
  ];
  for (const [path, verdict] of paths) {
    await t.test('path ' + path, async () => {
      assert.equal(refusalOf(await check.check(inbound(signedRequest(verifier, { path, host: HOST })))), verdict);
    });
  }
  const queries = [
    ['q=%E2%82%AC', 'accepted'], ['q=%E2%82', 'QUERY_NOT_NORMAL'], ['q=%C3&r=%A9', 'QUERY_NOT_NORMAL'],
    ['q=%ED%BF%BF', 'QUERY_NOT_NORMAL'], ['q=%E0%9F%80', 'QUERY_NOT_NORMAL'], ['q=%00', 'accepted'],
  ];
  for (const [own, verdict] of queries) {
    await t.test('query ' + own, async () => {
      assert.equal(refusalOf(await check.check(inbound(signedRequest(verifier, { own, host: HOST })))), verdict);
    });
  }
});

test('the body: its limit, the shared budget, and a body read before the check', async (t) => {
  await t.test('a declared length over the limit: 413, the connection closes', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, maxBodyBytes: 10 });
    const request = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'text/plain', body: Buffer.alloc(11) });
    const verdict = await check.check(inbound(request));
    assert.deepEqual([verdict.refusal, verdict.status, verdict.headers.Connection, verdict.body.toString()], ['BODY_TOO_LARGE', 413, 'close', 'too large\n']);
  });
  await t.test('a stream that grows past the budget: 503 with Retry-After, and the budget back', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST], maxBufferedBytes: 1000 });
    const request = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'text/plain', body: Buffer.alloc(1500, 0x61) });
    // No Content-Length: the budget counts bytes as they come, never a declared length.
    const values = inbound(request);
    values.rawHeaders = values.rawHeaders.slice(0, -2);
    values.body = Readable.from([Buffer.alloc(600, 0x61), Buffer.alloc(600, 0x61), Buffer.alloc(300, 0x61)]);
    const verdict = await check.check(values);
    assert.deepEqual([verdict.refusal, verdict.status, verdict.headers['Retry-After']], ['BUFFERS_FULL', 503, '1']);
    assert.equal(check.bufferedBytes, 0);
    // The same body within the budget passes.
    const small = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'text/plain', body: Buffer.alloc(900, 0x61) });
    const values2 = inbound(small);
    values2.body = Readable.from([Buffer.alloc(900, 0x61)]);
    assert.equal(refusalOf(await check.check(values2)), 'accepted');
    assert.equal(check.bufferedBytes, 0);
  });
  await t.test('fewer bytes than declared: read before the check', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
    const request = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'text/plain', body: Buffer.from('abc') });
    const values = inbound(request);
    values.body = Buffer.alloc(0);
    assert.equal(refusalOf(await check.check(values)), 'BODY_READ_EARLY');
  });
  await t.test('a stream that fails: unreadable', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
    const request = signedRequest(verifier, { method: 'PUT', host: HOST, contentType: 'text/plain', body: Buffer.from('abc') });
    const values = inbound(request);
    values.body = new Readable({ read() { this.destroy(new Error('reset')); } });
    assert.equal(refusalOf(await check.check(values)), 'BODY_UNREADABLE');
  });
});

test('the nonce store: replays, a store that fails or hangs (503 in bounded time)', async (t) => {
  const request = signedRequest(verifier, { host: HOST });
  await t.test('a replay', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST] });
    assert.equal(refusalOf(await check.check(inbound(request))), 'accepted');
    assert.equal(refusalOf(await check.check(inbound(request))), 'REPLAY');
  });
  const stores = [
    ['a store that rejects', { firstUse: async () => { throw new Error('down'); } }],
    ['a store that never answers', { firstUse: () => new Promise(() => {}) }],
    ['a store that throws at once', { firstUse: () => { throw new Error('down'); } }],
  ];
  for (const [what, store] of stores) {
    await t.test(what, async () => {
      const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST], nonceStore: store, nonceStoreTimeoutMs: 200 });
      const started = Date.now();
      const verdict = await check.check(inbound(signedRequest(verifier, { host: HOST })));
      assert.deepEqual([verdict.refusal, verdict.status, verdict.headers['Retry-After'], verdict.body.toString()], ['NONCE_STORE', 503, '1', 'unavailable\n']);
      assert.ok(Date.now() - started < 1000);
    });
  }
  await t.test('a full in-memory store fails closed', async () => {
    const check = ruxo.signatureCheck({ keyFile: KEY, hosts: [HOST], nonceCapacity: 1 });
    assert.equal(refusalOf(await check.check(inbound(signedRequest(verifier, { host: HOST })))), 'accepted');
    assert.equal(refusalOf(await check.check(inbound(signedRequest(verifier, { host: HOST })))), 'NONCE_STORE');
  });
});

test('the time refusal\'s answer: its proof, signed under the key that verified the request', async () => {
  const ring = ruxo.KeyRing.builder().addKeyFile('new', OLD_KEY).addKeyFile('old', KEY).build();
  const check = ruxo.signatureCheck({ keyRing: ring, hosts: [HOST], windowSeconds: 120, clockSkewSeconds: 7 });
  const request = signedRequest(verifier, { host: HOST, time: 1798000000 });
  const verdict = await check.check({ ...inbound(request), now: 1798000121500 });
  assert.equal(verdict.refusal, 'TIME');
  assert.deepEqual(Object.keys(verdict.headers), ['WWW-Authenticate', 'Cache-Control', 'Content-Type', 'Ruxo-Refusal', 'Date', 'Ruxo-Time']);
  assert.equal(verdict.headers.Date, 'Wed, 23 Dec 2026 04:28:41 GMT');
  const proof = 'ruxo_nonce=' + request.nonce + '&ruxo_server_time=1798000121&ruxo_window=120&ruxo_clock_skew=7';
  assert.equal(verdict.headers['Ruxo-Time'], verifier.sign(proof));
  assert.equal(verdict.headers['Content-Type'], 'text/plain;charset=US-ASCII');
  assert.equal(verdict.headers['Cache-Control'], 'no-store');
});

test('a listener that throws changes no answer', async () => {
  const check = ruxo.signatureCheck({
    keyFile: KEY, hosts: [HOST],
    listener: { accepted() { throw new Error('a counter failed'); }, refused() { throw new Error('a counter failed'); } },
  });
  const warnings = [];
  const onWarning = (w) => warnings.push(w.message);
  process.on('warning', onWarning);
  try {
    const request = signedRequest(verifier, { host: HOST });
    assert.equal(refusalOf(await check.check(inbound(request))), 'accepted');
    assert.equal(refusalOf(await check.check(inbound(request))), 'REPLAY');
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    process.removeListener('warning', onWarning);
  }
  assert.equal(warnings.length, 2);
});

test('settings: unknown options, ranges and keys are refused when the check is made', () => {
  const bad = [
    [{ keyFile: KEY, windowSecond: 300 }, /unknown option windowSecond/],
    [{}, /exactly one of keyFile, keyFiles and keyRing/],
    [{ keyFile: KEY, keyFiles: [{ label: 'a', path: KEY }] }, /exactly one/],
    [{ keyFile: KEY, windowSeconds: 0 }, /windowSeconds must be an integer from 1 to 86400/],
    [{ keyFile: KEY, clockSkewSeconds: -1 }, /clockSkewSeconds/],
    [{ keyFile: KEY, maxBodyBytes: 1.5 }, /maxBodyBytes/],
    [{ keyFile: KEY, hosts: ['api example'] }, /is not a host/],
    [{ keyFile: KEY, hosts: [] }, /hosts names none/],
    [{ keyFile: KEY, requiredHeaders: ['bad header'] }, /is not a header name/],
    [{ keyFile: KEY, nonceCapacity: 10, nonceStore: new ruxo.InMemoryNonceStore() }, /nonceCapacity is for the check's own/],
    [{ keyFile: path.join(VECTORS, 'README.md') }, /holds \d+ bytes; the signing key is exactly 28 bytes/],
    [{ keyFiles: [{ label: 'a', path: KEY }, { label: 'b', path: KEY }] }, /is the same as the key labelled a/],
    [{ keyFiles: [{ label: 'bad label', path: KEY }] }, /another character at index 3/],
  ];
  for (const [options, message] of bad) assert.throws(() => ruxo.signatureCheck(options), message);
});
