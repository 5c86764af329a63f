'use strict';
// Side by side in one process: the strict verifier against its floor (one MD5 over the same
// canonical string and the key, and a constant-time compare), on the typical request, 100 pairs
// and a 64 KiB request; and Express's throughput for signed GETs through the check (in-memory
// store) against the same GETs to the same handler without it. Prints median ratios over
// alternating rounds; no figure is checked.
//
//   node bench/verify-bench.js [ROUNDS] [SCALE]      (defaults 15 and 1; SCALE shortens each round)
//
// The Express rounds also give this process's CPU time a request (the servers' alone: the
// clients are processes of their own), which a machine shared with other work disturbs less
// than the rates.

const crypto = require('node:crypto');
const http = require('node:http');
const { fork } = require('node:child_process');
const ruxo = require('..');

const KEY = Buffer.from('benchmark-key-of-28-bytes-xx');
const TYPICAL = 'IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&'
  + 'PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000';

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const format = (ratios) => {
  const sorted = ratios.slice().sort((a, b) => a - b);
  return median(ratios).toFixed(2) + 'x (' + sorted[0].toFixed(2) + '-' + sorted[sorted.length - 1].toFixed(2) + ')';
};

// 100 pairs of 6-byte keys sharing 4 bytes; 64 KiB of 2,000 distinct keys in shuffled order.
function shapes() {
  const hundred = Array.from({ length: 100 }, (_, i) => 'kk' + String(i).padStart(4, '0') + '=v' + i).reverse().join('&');
  const random = (n) => (crypto.randomBytes(4).readUInt32BE() % n);
  const keys = Array.from({ length: 2000 }, (_, i) => 'field' + String(i).padStart(5, '0'));
  for (let i = keys.length - 1; i > 0; --i) {
    const j = random(i + 1);
    [keys[i], keys[j]] = [keys[j], keys[i]];
  }
  let big = keys.map((key) => key + '=' + 'x'.repeat(20)).join('&');
  big = big.slice(0, 65536 - 38);
  big = big.slice(0, big.lastIndexOf('&'));
  return [['typical request', TYPICAL], ['100 pairs', hundred], ['64 KiB request', big]];
}

// The time of `calls` calls of fn, in nanoseconds.
function time(fn, calls) {
  const started = process.hrtime.bigint();
  let sink = 0;
  for (let i = 0; i < calls; ++i) sink += fn() ? 1 : 0;
  if (sink !== calls) throw new Error('a verification failed');
  return Number(process.hrtime.bigint() - started);
}

function compare(name, numerator, denominator, rounds, calls) {
  for (let i = 0; i < 3; ++i) {
    time(numerator, calls);
    time(denominator, calls);
  }
  const ratios = [];
  const floor = [];
  for (let r = 0; r < rounds; ++r) {
    let n;
    let d;
    if (r % 2 === 0) {
      n = time(numerator, calls);
      d = time(denominator, calls);
    } else {
      d = time(denominator, calls);
      n = time(numerator, calls);
    }
    ratios.push(n / d);
    floor.push(d / calls);
  }
  console.log(name.padEnd(58) + format(ratios) + '   floor ' + (median(floor) / 1000).toFixed(2) + ' us');
}

function verifierRounds(rounds, scale) {
  const verifier = new ruxo.SignatureVerifier(KEY);
  for (const [name, params] of shapes()) {
    const signed = verifier.sign(params);
    const signedBytes = Buffer.from(signed, 'latin1');
    const canonical = Buffer.from(ruxo.SignatureVerifier.canonical(params), 'latin1');
    const given = Buffer.from(signed.slice(-32), 'hex');
    const floor = () => crypto.timingSafeEqual(crypto.createHash('md5').update(canonical).update(KEY).digest(), given);
    // The cheapest MD5 call in Node: the digest as hex (no Buffer made), compared digit by digit.
    const givenHex = signed.slice(-32);
    const hexFloor = () => {
      const hex = crypto.createHash('md5').update(canonical).update(KEY).digest('hex');
      let difference = 0;
      for (let i = 0; i < 32; ++i) difference |= hex.charCodeAt(i) ^ givenHex.charCodeAt(i);
      return difference === 0;
    };
    const calls = Math.max(50, Math.round((name === '64 KiB request' ? 400 : name === '100 pairs' ? 20000 : 100000) * scale));
    console.log(name + ': ' + signedBytes.length + ' B signed');
    compare('  verify(string) / floor', () => verifier.verify(signed).ok, floor, rounds, calls);
    compare('  verify(Buffer) / floor', () => verifier.verify(signedBytes).ok, floor, rounds, calls);
    compare('  verify(string) / the hex-digest floor', () => verifier.verify(signed).ok, hexFloor, rounds, calls);
  }
}

// ---- Express: signed against unsigned ------------------------------------------------------

// The servers run here, side by side; the clients are two processes of their own, so that this
// process's CPU time is the servers' alone.
async function expressRounds(rounds, scale) {
  const express = require('express');
  const handler = (req, res) => res.json({ found: req.ruxo ? req.ruxo.params.item : 'tea' });
  const signedApp = express();
  // Room for every round's nonces: they are kept for the window and the skew (6 minutes).
  const store = process.env.RUXO_BENCH_NULL_STORE ? { firstUse: async () => true, firstUseNow: () => true } : undefined;
  signedApp.use('/api', ruxo.express(store ? { keyRing: new ruxo.SignatureVerifier(KEY), nonceStore: store } : { keyRing: new ruxo.SignatureVerifier(KEY), nonceCapacity: 4000000 }), handler);
  const plainApp = express();
  plainApp.use('/api', handler);
  const listen = (app) => new Promise((resolve) => { const server = app.listen(0, '127.0.0.1', () => resolve(server)); });
  const signedServer = await listen(signedApp);
  const plainServer = await listen(plainApp);
  const clients = [0, 1].map(() => fork(__filename, ['--client'], { stdio: 'inherit' }));
  const ask = (client, message) => new Promise((resolve) => { client.once('message', resolve); client.send(message); });
  const requests = Math.max(500, Math.round(20000 * scale));
  // Requests a second, and this process's CPU microseconds a request, for one round.
  const run = async (server, sign) => {
    const port = server.address().port;
    await Promise.all(clients.map((client) => ask(client, { prepare: true, port, sign, requests: requests / 2 })));
    const cpu = process.cpuUsage();
    const started = process.hrtime.bigint();
    await Promise.all(clients.map((client) => ask(client, { go: true, concurrency: 64 })));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const used = process.cpuUsage(cpu);
    return { rate: requests / seconds, cpu: (used.user + used.system) / requests };
  };
  await run(signedServer, true); // warm-up
  await run(plainServer, false);
  const rateRatios = [];
  const cpuRatios = [];
  const rates = { signed: [], plain: [] };
  const cpus = { signed: [], plain: [] };
  for (let r = 0; r < rounds; ++r) {
    const order = r % 2 === 0 ? [[signedServer, true], [plainServer, false]] : [[plainServer, false], [signedServer, true]];
    const got = {};
    for (const [server, sign] of order) got[sign] = await run(server, sign);
    rateRatios.push(got.true.rate / got.false.rate);
    cpuRatios.push(got.false.cpu / got.true.cpu);
    rates.signed.push(got.true.rate);
    rates.plain.push(got.false.rate);
    cpus.signed.push(got.true.cpu);
    cpus.plain.push(got.false.cpu);
  }
  console.log('Express GETs: ' + requests + ' a round, 128 at once from two keep-alive client processes');
  console.log('  signed / unsigned requests per second'.padEnd(58) + format(rateRatios)
    + '   ' + Math.round(median(rates.signed)) + ' against ' + Math.round(median(rates.plain)) + ' a second');
  console.log('  unsigned / signed server CPU per request'.padEnd(58) + format(cpuRatios)
    + '   ' + median(cpus.signed).toFixed(1) + ' against ' + median(cpus.plain).toFixed(1) + ' us');
  for (const client of clients) client.kill();
  signedServer.close();
  plainServer.close();
}

// A client process: makes its requests when asked to prepare (signing them before the clock
// starts, so that signing costs the servers nothing), then sends them, `concurrency` at once.
function client() {
  const verifier = new ruxo.SignatureVerifier(KEY);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 128 });
  let prepared = null;
  process.on('message', async (message) => {
    if (message.prepare) {
      const { port, sign, requests } = message;
      const target = () => {
        const text = 'item=green%20tea&n=2&ruxo_method=GET&ruxo_path=/api/orders&ruxo_host=127.0.0.1%3A' + port
          + '&ruxo_time=' + Math.round(Date.now() / 1000) + '&ruxo_nonce=' + crypto.randomBytes(16).toString('hex');
        return '/api/orders?' + (sign ? verifier.sign(text) : text + '&SIGN=00000000000000000000000000000000');
      };
      prepared = { port, targets: Array.from({ length: requests }, target) };
      process.send('ready');
      return;
    }
    const { port, targets } = prepared;
    const host = '127.0.0.1:' + port;
    let next = 0;
    let failed = 0;
    const one = () => new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port, path: targets[next++], agent, headers: { host } }, (res) => {
        if (res.statusCode !== 200) ++failed;
        res.resume();
        res.on('end', resolve);
      });
      request.on('error', () => { ++failed; resolve(); });
    });
    await Promise.all(Array.from({ length: message.concurrency }, async () => {
      while (next < targets.length) await one();
    }));
    if (failed > 0) throw new Error(failed + ' requests failed');
    process.send('done');
  });
}

if (process.argv[2] === '--client') {
  client();
} else {
  const rounds = Number(process.argv[2] || 15);
  const scale = Number(process.argv[3] || 1);
  console.log('ruxo-verify ' + require('../package.json').version + ', Node ' + process.version + ', ' + rounds + ' rounds');
  if (!process.env.RUXO_BENCH_ONLY_EXPRESS) verifierRounds(rounds, scale);
  expressRounds(rounds, scale).catch((e) => {
    console.error(e);
    process.exitCode = 1;
  });
}
