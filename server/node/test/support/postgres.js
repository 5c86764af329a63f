'use strict';
// A real PostgreSQL for the tests: a new cluster made by initdb in a temporary folder, started on
// 127.0.0.1 and a free port, with a password login; stopped and removed by stop(). As root, the
// server runs as user postgres (it refuses root).

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Pool } = require('pg');

const USER = 'ruxo';

const asRoot = () => typeof process.getuid === 'function' && process.getuid() === 0;
// setpriv execs the program itself (no process in between), so signals reach the server.
const asServer = (command) => (asRoot()
  ? ['setpriv', ['--reuid=postgres', '--regid=postgres', '--init-groups', '--', ...command]]
  : [command[0], command.slice(1)]);

/** A port that was free a moment ago on 127.0.0.1. */
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** Starts a server; resolves to { port, user, password, pool(options), connection, stop() }. */
async function startPostgres(bin) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ruxo-node-pg-'));
  const data = path.join(folder, 'data');
  const password = crypto.randomBytes(18).toString('base64url');
  const passwordFile = path.join(folder, 'password');
  fs.writeFileSync(passwordFile, password, { mode: 0o600 });
  if (asRoot()) execFileSync('chown', ['-R', 'postgres', folder]);
  const [initdb, initArgs] = asServer([path.join(bin, 'initdb'), '-D', data, '-U', USER, '--pwfile=' + passwordFile,
    '--auth=scram-sha-256', '-E', 'UTF8', '--locale=C', '--no-sync', '--no-instructions']);
  execFileSync(initdb, initArgs, { stdio: ['ignore', 'ignore', 'pipe'] });
  fs.rmSync(passwordFile);
  const port = await freePort();
  const [postgres, args] = asServer([path.join(bin, 'postgres'), '-D', data, '-c', 'listen_addresses=127.0.0.1',
    '-c', 'port=' + port, '-c', 'unix_socket_directories=', '-c', 'fsync=off', '-c', 'max_connections=100']);
  const child = spawn(postgres, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const connection = { host: '127.0.0.1', port, user: USER, password, database: 'postgres' };
  const deadline = Date.now() + 20000;
  for (;;) {
    const pool = new Pool({ ...connection, connectionTimeoutMillis: 1000 });
    try {
      await pool.query('SELECT 1');
      await pool.end();
      break;
    } catch (e) {
      await pool.end().catch(() => {});
      if (child.exitCode !== null || Date.now() > deadline) throw new Error('postgres did not start: ' + e.message + '\n' + log);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  const pools = [];
  return {
    port,
    user: USER,
    password,
    connection,
    /** A pool on the server (ended by stop()); its idle clients' errors are expected when it stops. */
    pool(options = {}) {
      const pool = new Pool({ ...connection, connectionTimeoutMillis: 1000, ...options });
      pool.on('error', () => {});
      pools.push(pool);
      return pool;
    },
    /** Stops the server: 'fast' (SIGINT) or 'immediate' (SIGQUIT). Resolves once it exited. */
    halt(mode = 'fast') {
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
      return new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill(mode === 'fast' ? 'SIGINT' : 'SIGQUIT');
      });
    },
    async stop() {
      await Promise.all(pools.map((pool) => pool.end().catch(() => {})));
      await this.halt('fast');
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startPostgres, freePort };
