'use strict';
// Real Redis servers for the tests, on 127.0.0.1 and free ports, each in a temporary folder: one
// server (optionally with an append-only file, or as a replica), or a cluster of three masters.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const Redis = require('ioredis');

/** A port free a moment ago on 127.0.0.1, whose cluster bus port (+10000) is free too. */
async function freePortPair() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 30000);
    if (await isFree(port) && await isFree(port + 10000)) return port;
  }
}

function isFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

/**
 * Starts redis-server with `args` in a folder of its own (or `folder`, to start it again on the
 * files of before); resolves to { port, folder, client(options), kill(signal), restart(), stop() }.
 */
async function startRedis(serverPath, args = [], { port, folder } = {}) {
  const dir = folder || fs.mkdtempSync(path.join(os.tmpdir(), 'ruxo-node-redis-'));
  const chosen = port || await freePortPair();
  const child = spawn(serverPath, ['--port', String(chosen), '--bind', '127.0.0.1', '--dir', dir, '--save', '',
    '--protected-mode', 'no', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  const clients = [];
  const deadline = Date.now() + 10000;
  while (!/Ready to accept connections/.test(log)) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('redis-server did not start:\n' + log);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    port: chosen,
    folder: dir,
    process: child,
    /** A client of this server, closed by stop(). */
    client(options = {}) {
      const client = new Redis({ port: chosen, host: '127.0.0.1', lazyConnect: false, maxRetriesPerRequest: 1, ...options });
      client.on('error', () => {});
      clients.push(client);
      return client;
    },
    /** Ends the server at once with `signal` (SIGKILL: a crash). */
    kill(signal = 'SIGKILL') {
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
      return new Promise((resolve) => { child.once('exit', resolve); child.kill(signal); });
    },
    async stop({ keepFolder = false } = {}) {
      for (const client of clients) client.disconnect();
      await this.kill('SIGKILL');
      if (!keepFolder) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Three masters made a cluster with redis-cli --cluster create; resolves to { servers, cluster(options), stop() }. */
async function startCluster(serverPath) {
  const cli = path.join(path.dirname(serverPath), 'redis-cli');
  const servers = [];
  for (let i = 0; i < 3; ++i) {
    servers.push(await startRedis(serverPath, ['--cluster-enabled', 'yes', '--cluster-config-file', 'nodes.conf',
      '--cluster-node-timeout', '5000', '--cluster-require-full-coverage', 'no', '--appendonly', 'no']));
  }
  await promisify(execFile)(cli, ['--cluster', 'create', ...servers.map((s) => '127.0.0.1:' + s.port),
    '--cluster-replicas', '0', '--cluster-yes']);
  const probe = servers[0].client();
  const deadline = Date.now() + 10000;
  while (!/cluster_state:ok/.test(await probe.cluster('INFO'))) {
    if (Date.now() > deadline) throw new Error('the cluster did not come up');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const clusters = [];
  return {
    servers,
    cluster(options = {}) {
      const cluster = new Redis.Cluster(servers.map((s) => ({ host: '127.0.0.1', port: s.port })), {
        clusterRetryStrategy: () => 100, redisOptions: { maxRetriesPerRequest: 1, connectTimeout: 500 }, ...options,
      });
      cluster.on('error', () => {});
      clusters.push(cluster);
      return cluster;
    },
    async stop() {
      for (const cluster of clusters) cluster.disconnect();
      await Promise.all(servers.map((s) => s.stop()));
    },
  };
}

module.exports = { startRedis, startCluster };
