'use strict';
// The orders samples (examples/*-orders.js) run as the programs they are, and the traffic that
// shows what they accept and refuse: the app's interceptor honestly, then copies of its requests
// replayed and tampered, an unsigned request and one signed for another host.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const ruxo = require('../..');
const { LIBRARY_KEY_FILE } = require('./env');
const { send } = require('./raw-http');
const { signedRequest } = require('./signing');
const { throughInterceptor, wire } = require('./signing-client');

/** Runs `node file` in `cwd` with `env`; resolves to { port, stop() } once it listens. */
function runSample(file, cwd, env) {
  const child = spawn(process.execPath, [file], { cwd, env: { ...process.env, PORT: '0', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const listening = /listening on (\d+)/.exec(output);
      if (listening) {
        resolve({
          port: Number(listening[1]),
          stop: () => new Promise((done) => { child.once('exit', done); child.kill(); }),
        });
      }
    });
    child.once('exit', (code) => reject(new Error(file + ' exited with ' + code + ': ' + output)));
  });
}

/** Sends the traffic to a sample at `port` and checks every answer. */
async function exercise(env, port) {
  const base = 'http://127.0.0.1:' + port;
  const json = Buffer.from('{"item":"tea","count":4}');
  const [get, form, put, del] = await throughInterceptor(env, [
    { method: 'GET', url: base + '/api/orders?item=green%20tea' },
    { method: 'POST', url: base + '/api/orders', contentType: 'application/x-www-form-urlencoded', body: Buffer.from('item=tea&count=3') },
    { method: 'PUT', url: base + '/api/orders/7', contentType: 'application/json; charset=utf-8', body: json },
    { method: 'DELETE', url: base + '/api/orders/7' },
  ]);
  const answer = (a) => [a.status, a.failed ? a.failed : JSON.parse(a.body.toString())];
  assert.deepEqual(answer(get), [200, { found: 'green tea' }]);
  assert.deepEqual(answer(form), [200, { ordered: '3 tea' }]);
  assert.deepEqual(answer(put), [200, { updated: '7', with: { item: 'tea', count: 4 } }]);
  assert.deepEqual(answer(del), [200, { deleted: '7' }]);
  const refused = [
    ['a replay', wire(get.sent)],
    ['a tampered query', { ...wire(get.sent), target: wire(get.sent).target.replace('green%20tea', 'black%20tea') }],
    ['a tampered form', { ...wire(form.sent), body: Buffer.from(form.sent.body.toString('latin1').replace('count=3', 'count=30'), 'latin1') }],
    ['a tampered JSON body', { ...wire(put.sent), body: Buffer.from('{"item":"tea","count":40}') }],
    ['an unsigned request', { method: 'GET', target: '/api/orders?item=tea', host: '127.0.0.1:' + port }],
    ['a request signed for another host', {
      ...signedRequest(ruxo.SignatureVerifier.fromKeyFile(LIBRARY_KEY_FILE), { own: 'item=tea', host: 'other.example.com' }),
      host: '127.0.0.1:' + port,
    }],
  ];
  for (const [what, request] of refused) {
    const got = await send(port, request);
    assert.deepEqual([got.status, got.text], [401, 'refused\n'], what);
  }
}

module.exports = { runSample, exercise };
