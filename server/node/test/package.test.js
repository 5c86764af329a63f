'use strict';
// The package as users get it: npm pack, then npm install of the tarball in a new folder beside
// express and pg (from the cache that npm ci filled), and the Express sample run from there
// against the app's interceptor. The tarball holds the code and its types, and nothing else.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { need, LIBRARY_KEY_FILE } = require('./support/env');
const { startPostgres } = require('./support/postgres');
const { runSample, exercise } = require('./support/orders-service');

const env = need('RUXO_OKHTTP_JAR', 'RUXO_CORE_LIB_DIR', 'RUXO_PG_BIN');
const skip = typeof env === 'string' && env;
const PACKAGE = path.join(__dirname, '..');
const npm = (args, cwd) => execFileSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const versionOf = (name) => require(path.join(PACKAGE, 'node_modules', name, 'package.json')).version;

test('npm pack, npm install beside express and pg, and the Express sample from there', { skip }, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ruxo-node-package-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', folder], PACKAGE));
  const files = packed.files.map((file) => file.path).sort();
  assert.ok(files.includes('index.d.ts') && files.includes('index.mjs') && files.includes('lib/check/signature-check.js'), files);
  assert.deepEqual(files.filter((file) => !/^(index\.(js|mjs|d\.ts)|package\.json|lib\/.*\.js)$/.test(file)), []);
  assert.equal(packed.name + '@' + packed.version, 'ruxo-verify@2.0.0');

  const app = path.join(folder, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'orders', private: true }));
  npm(['install', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error', path.join(folder, packed.filename),
    'express@' + versionOf('express'), 'pg@' + versionOf('pg')], app);
  const installed = JSON.parse(fs.readFileSync(path.join(app, 'node_modules', 'ruxo-verify', 'package.json')));
  assert.deepEqual(installed.dependencies, undefined);
  // Both module systems load the installed package.
  execFileSync(process.execPath, ['--input-type=module', '-e',
    "import ruxo, { express } from 'ruxo-verify'; if (ruxo.express !== express) process.exit(1);"], { cwd: app });
  execFileSync(process.execPath, ['-e', "if (typeof require('ruxo-verify').PostgresNonceStore !== 'function') process.exit(1);"], { cwd: app });

  fs.copyFileSync(path.join(PACKAGE, 'examples', 'express-orders.js'), path.join(app, 'server.js'));
  const pg = await startPostgres(env.RUXO_PG_BIN);
  t.after(() => pg.stop());
  const { user, password, port } = pg.connection;
  const sample = await runSample('server.js', app, {
    DATABASE_URL: 'postgres://' + user + ':' + encodeURIComponent(password) + '@127.0.0.1:' + port + '/postgres',
    RUXO_KEY_FILE: LIBRARY_KEY_FILE,
  });
  t.after(() => sample.stop());
  await exercise(env, sample.port);
});
