'use strict';
// The same answers as the Java verifier's command line (ruxo-verify.jar) on a few thousand
// generated texts: canonical and signed strings, strict verdicts with the pairs, and which key
// of a ring verified each. The texts are made to trip implementers: escapes good and bad, "+",
// raw and escaped UTF-8 (overlong, surrogate, cut), repeated keys in several spellings, SIGN,
// empty keys and values, runs of "&" and "=", and signatures moved onto other texts.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const ruxo = require('..');
const { VECTORS, need } = require('./support/env');
const { runJava, lines } = require('./support/java');

const env = need('RUXO_VERIFY_JAR');
const KEY = path.join(VECTORS, 'test-signing.key');
const NEW_KEY = path.join(VECTORS, 'test-signing-2.key');

// A small deterministic generator (xorshift32), so that a failure can be run again.
function generator(seed) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
  return { int: (n) => next() % n, pick: (list) => list[next() % list.length] };
}

const KEYS = ['a', 'b', 'c', 'to', 'amount', 'SIGN', 'S%49GN', 'SIG', '%61', 'a+b', 'a%20b', 'x%2By', '%7e', '%7E', '~',
  '%C3%A9', '\xc3\xa9', '%c3%a9', '%E2%82%AC', '%ED%A0%80', '\xed\xa0\x80', '%C0%80', '\xc0\x80', '%F4%90%80%80',
  '%C3', '\xc3', '%', '%4', '%zz', '%%41', 'ruxo_time', '', '=', 'k\xff', '%FF', 'a&b', 'Z', 'z', '0', '\x01'];
const VALUES = ['1', '2', '', 'x', '1=000', 'a+b', '%26', '%', '%zz', '%C3%A9', '\xc3\xa9', '\xff\xfe', '%E2%82',
  'J%C3%BCrgen', '=', '==', 'v=w', '\xed\xa0\x80', 'long-' + 'v'.repeat(40)];
const SEPARATORS = ['&', '&', '&', '&', '&&', '&&&'];

function parameterString(g) {
  const pairs = [];
  // Mostly a few pairs; one text in twelve has 25 to 300 (the verifier sorts those otherwise).
  const n = g.int(12) === 0 ? 25 + g.int(276) : g.int(7);
  for (let i = 0; i < n; ++i) {
    const key = g.pick(KEYS);
    const shape = g.int(10);
    pairs.push(shape === 0 ? key : shape === 1 ? key + '=' : shape === 2 ? key + '==' + g.pick(VALUES) : key + '=' + g.pick(VALUES));
  }
  let s = '';
  pairs.forEach((pair, i) => { s += (i ? g.pick(SEPARATORS) : '') + pair; });
  if (g.int(8) === 0) s = '&' + s;
  if (g.int(8) === 0) s += g.pick(['&', '&&', '=']);
  return s;
}

// The command line reads one string a line: no line ending or 0x00 byte inside, no final "\r".
const fitsALine = (s) => !/[\n\r\0]/.test(s);

// Verified pairs as the command line's --parameters writes them.
function parametersJson(pairs) {
  const string = (s) => '"' + [...s].map((c) => c === '"' || c === '\\' ? '\\' + c : c >= ' ' && c <= '~' ? c
    : Array.from({ length: c.length }, (_, k) => '\\u' + c.charCodeAt(k).toString(16).padStart(4, '0')).join('')).join('') + '"';
  return '{' + pairs.map((pair) => string(pair.name) + ':' + string(pair.value)).join(',') + '}';
}

// Another string with the same signature: the segments of the signed part in another order, or
// one of its pairs respelled, the signature moved over.
function forgery(g, signed) {
  const at = signed.lastIndexOf('&SIGN=');
  const segments = signed.slice(0, at).split('&');
  const signature = signed.slice(at);
  if (g.int(2) === 0) segments.reverse();
  else if (segments.length > 0) segments[g.int(segments.length)] = segments[0].replace('a', '%61');
  return segments.join('&') + signature;
}

const input = (texts) => Buffer.from(texts.map((t) => t + '\n').join(''), 'latin1');

test('the Java command line and this package agree on generated texts', { skip: typeof env === 'string' && env }, async () => {
  const g = generator(20270102);
  const params = [];
  while (params.length < 3000) {
    const s = parameterString(g);
    if (fitsALine(s)) params.push(s);
  }
  const verifier = ruxo.SignatureVerifier.fromKeyFile(KEY);
  const newVerifier = ruxo.SignatureVerifier.fromKeyFile(NEW_KEY);
  const signedByNode = params.map((p) => verifier.sign(p));
  // What a server receives: honest strings, a signature digit changed, forgeries, and strings
  // signed under the other key, with a ring of both.
  const received = [];
  signedByNode.forEach((signed, i) => {
    received.push(signed, forgery(g, signed));
    if (i % 3 === 0) received.push(signed.slice(0, -1) + (signed.endsWith('0') ? '1' : '0'));
    if (i % 2 === 0) received.push(newVerifier.sign(params[i]));
    if (i % 5 === 0) received.push(signed.slice(0, -1), signed.slice(0, -32) + signed.slice(-32).toUpperCase(), params[i]);
  });
  const jar = env.RUXO_VERIFY_JAR;
  const [signed, canonical, parameters, ring] = await Promise.all([
    runJava(['-jar', jar, '--key-file', KEY], input(params)),
    runJava(['-jar', jar, '--canonical'], input(params)),
    runJava(['-jar', jar, '--parameters', '--key-file', KEY], input(received)),
    runJava(['-jar', jar, '--verify', '--strict', '--key-file', NEW_KEY, '--key-file', KEY], input(received)),
  ]);
  for (const run of [signed, canonical, parameters, ring]) assert.ok(run.code === 0 || run.code === 1, run.stderr);
  assert.deepEqual(lines(signed.stdout), signedByNode, 'signed strings');
  assert.deepEqual(lines(canonical.stdout), params.map((p) => ruxo.SignatureVerifier.canonical(p)), 'canonical strings');
  const byNode = received.map((text) => {
    const result = verifier.verify(text);
    return result.ok ? parametersJson(result.pairs) : 'bad';
  });
  assert.deepEqual(lines(parameters.stdout), byNode, 'strict verdicts and pairs');
  const ringVerifier = new ruxo.SignatureVerifier(ruxo.KeyRing.builder().addKeyFile('1', NEW_KEY).addKeyFile('2', KEY).build());
  assert.deepEqual(lines(ring.stdout), received.map((text) => {
    const result = ringVerifier.verify(text);
    return result.ok ? 'ok ' + result.keyLabel : 'bad';
  }), 'which key of the ring verified each');
  // The texts exercised every verdict.
  const failures = new Set(received.map((text) => verifier.verify(text).failure));
  for (const failure of [null, 'NO_SIGNATURE', 'NOT_NORMAL_FORM', 'NOT_STRICT_FORM', 'SIGNATURE_MISMATCH']) {
    assert.ok(failures.has(failure), 'no text came to ' + failure);
  }
});
