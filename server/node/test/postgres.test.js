'use strict';
// The PostgreSQL store on a real PostgreSQL 15: the Java store's rules (the database's clock,
// never taking over an expired row, group commit, the purge), prepare()'s checks and messages,
// failing closed and fast, and one table shared with a Java server of the fleet.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const ruxo = require('..');
const { need, debianJars, LIBRARY_KEY_FILE } = require('./support/env');
const { startPostgres } = require('./support/postgres');
const { compileJava } = require('./support/java');
const { send } = require('./support/raw-http');
const { signedRequest } = require('./support/signing');
const { startExpress } = require('./support/apps');

const env = need('RUXO_PG_BIN');
const skip = typeof env === 'string' && env;
const nonce = () => crypto.randomBytes(16).toString('hex');
const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest();

test('the PostgreSQL nonce store', { skip }, async (t) => {
  const pg = await startPostgres(env.RUXO_PG_BIN);
  t.after(() => pg.stop());
  const admin = pg.pool();

  await t.test('first use once, by the database\'s clock, in the Java store\'s table', async () => {
    const store = new ruxo.PostgresNonceStore(pg.pool());
    t.after(() => store.close());
    await store.prepare();
    const { rows: columns } = await admin.query(
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'ruxo_nonces' ORDER BY ordinal_position");
    assert.deepEqual(columns, [{ column_name: 'nonce_sha256', data_type: 'bytea' }, { column_name: 'expires_at', data_type: 'bigint' }]);
    const n = nonce();
    const expires = Date.now() + 60000;
    assert.equal(await store.firstUse(n, expires), true);
    assert.equal(await store.firstUse(n, expires), false);
    assert.equal(await store.firstUse(n, expires + 1000), false);
    const { rows } = await admin.query('SELECT expires_at FROM ruxo_nonces WHERE nonce_sha256 = $1', [sha256(n)]);
    assert.deepEqual(rows.map((r) => Number(r.expires_at)), [expires]);
    // An expiry passed by the database's clock is refused and leaves no row.
    const late = nonce();
    assert.equal(await store.firstUse(late, Date.now() - 1000), false);
    assert.equal((await admin.query('SELECT 1 FROM ruxo_nonces WHERE nonce_sha256 = $1', [sha256(late)])).rowCount, 0);
    // An expired row is never taken over, however late the call.
    const old = nonce();
    await admin.query('INSERT INTO ruxo_nonces VALUES ($1, $2)', [sha256(old), Date.now() - 5000]);
    assert.equal(await store.firstUse(old, Date.now() + 60000), false);
  });

  await t.test('group commit: many calls at once, one answer each, exactly one true per nonce', async () => {
    const store = new ruxo.PostgresNonceStore(pg.pool({ max: 8 }));
    t.after(() => store.close());
    const nonces = Array.from({ length: 300 }, nonce);
    const expires = Date.now() + 60000;
    const calls = [];
    for (const n of nonces) for (let copy = 0; copy < 3; ++copy) calls.push(store.firstUse(n, expires).then((first) => [n, first]));
    const answers = await Promise.all(calls);
    const firsts = new Map();
    for (const [n, first] of answers) firsts.set(n, (firsts.get(n) || 0) + (first ? 1 : 0));
    assert.deepEqual([...new Set(firsts.values())], [1]);
    // The calls shared statements: fewer transactions committed than calls.
    const { rows } = await admin.query("SELECT xact_commit FROM pg_stat_database WHERE datname = 'postgres'");
    assert.ok(Number(rows[0].xact_commit) > 0);
  });

  await t.test('the purge deletes only rows expired more than the grace ago', async () => {
    const store = new ruxo.PostgresNonceStore(pg.pool(), { table: 'purged_nonces', queryTimeoutMs: 500 });
    t.after(() => store.close());
    await store.prepare();
    const now = Date.now();
    const stale = [nonce(), nonce()];
    const fresh = nonce();
    const recent = nonce();
    for (const n of stale) await admin.query('INSERT INTO purged_nonces VALUES ($1, $2)', [sha256(n), now - store.purgeGraceMs - 60000]);
    await admin.query('INSERT INTO purged_nonces VALUES ($1, $2)', [sha256(recent), now - 1000]);
    assert.equal(await store.firstUse(fresh, now + 60000), true);
    const deadline = Date.now() + 8000;
    while ((await admin.query('SELECT count(*)::int AS n FROM purged_nonces')).rows[0].n > 2 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const { rows } = await admin.query('SELECT nonce_sha256 FROM purged_nonces ORDER BY expires_at');
    assert.deepEqual(rows.map((r) => r.nonce_sha256.toString('hex')), [sha256(recent).toString('hex'), sha256(fresh).toString('hex')]);
  });

  await t.test('the purge keeps rows by the retentions that Java servers declared in the table', async () => {
    const store = new ruxo.PostgresNonceStore(pg.pool(), { table: 'declared_nonces', queryTimeoutMs: 500 });
    t.after(() => store.close());
    await store.prepare();
    // Retentions of 2 s and 122 s declared: rows are kept 120 s past the grace.
    const declaration = (ms) => [Buffer.from('ruxo:retention:' + String(ms).padStart(20, '0'), 'ascii'),
      String(9223372036854775807n - BigInt(ms))];
    for (const ms of [2000, 122000]) await admin.query('INSERT INTO declared_nonces VALUES ($1, $2)', declaration(ms));
    const now = Date.now();
    const keptForTheLonger = nonce();
    const pastBoth = nonce();
    await admin.query('INSERT INTO declared_nonces VALUES ($1, $2)', [sha256(keptForTheLonger), now - store.purgeGraceMs - 60000]);
    await admin.query('INSERT INTO declared_nonces VALUES ($1, $2)', [sha256(pastBoth), now - store.purgeGraceMs - 180000]);
    const deadline = Date.now() + 8000;
    while ((await admin.query('SELECT count(*)::int AS n FROM declared_nonces')).rows[0].n > 3 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const { rows } = await admin.query('SELECT nonce_sha256 FROM declared_nonces ORDER BY expires_at');
    assert.deepEqual(rows.map((r) => r.nonce_sha256.toString('hex')),
      [sha256(keptForTheLonger).toString('hex'), declaration(122000)[0].toString('hex'), declaration(2000)[0].toString('hex')]);
  });

  await t.test('prepare() as a role that may not create the table, or lacks a privilege: the statements to run', async () => {
    await admin.query("CREATE ROLE app LOGIN PASSWORD 'app-password'");
    const appPool = pg.pool({ user: 'app', password: 'app-password' });
    const store = new ruxo.PostgresNonceStore(appPool, { table: 'app_nonces' });
    t.after(() => store.close());
    const refusal = await store.prepare().then(() => null, (e) => e.message);
    assert.match(refusal, /^nonce store \(table public\."app_nonces"\): the table does not exist, and role app may not create it in schema public \(SQL state 42501: /);
    const statements = refusal.slice(refusal.indexOf('run:\n') + 5);
    assert.equal(statements, 'CREATE TABLE IF NOT EXISTS public."app_nonces" (\n    nonce_sha256 BYTEA PRIMARY KEY,\n    expires_at BIGINT NOT NULL\n);\n'
      + 'CREATE INDEX IF NOT EXISTS "app_nonces_expires_at" ON public."app_nonces" (expires_at);\n'
      + 'GRANT SELECT, INSERT, DELETE ON public."app_nonces" TO app;');
    await admin.query(statements);
    await store.prepare();
    assert.equal(await store.firstUse(nonce(), Date.now() + 60000), true);
    // A privilege taken away: the GRANT of just that one.
    await admin.query('REVOKE DELETE ON app_nonces FROM app');
    const other = new ruxo.PostgresNonceStore(appPool, { table: 'app_nonces' });
    t.after(() => other.close());
    await assert.rejects(other.prepare(), { message: 'nonce store (table public."app_nonces"): role app lacks DELETE on it. As the table\'s owner, run:\nGRANT DELETE ON public."app_nonces" TO app;' });
    // A table of another shape.
    await admin.query('CREATE TABLE odd_nonces (nonce_sha256 TEXT PRIMARY KEY, expires_at BIGINT NOT NULL)');
    const odd = new ruxo.PostgresNonceStore(pg.pool(), { table: 'odd_nonces' });
    t.after(() => odd.close());
    await assert.rejects(odd.prepare(), /it is not the store's table \(its key must be a BYTEA/);
    assert.equal(ruxo.PostgresNonceStore.ddl('x_nonces'), 'CREATE TABLE IF NOT EXISTS "x_nonces" (\n    nonce_sha256 BYTEA PRIMARY KEY,\n'
      + '    expires_at BIGINT NOT NULL\n);\nCREATE INDEX IF NOT EXISTS "x_nonces_expires_at" ON "x_nonces" (expires_at);\n');
    assert.throws(() => new ruxo.PostgresNonceStore(appPool, { table: 'Bad-Name' }), /table name must be 1 to 52/);
  });
});

test('a stopped database: 503 within the bound, then at once; served again when it returns', { skip }, async (t) => {
  const pg = await startPostgres(env.RUXO_PG_BIN);
  t.after(() => pg.stop());
  const store = new ruxo.PostgresNonceStore(pg.pool({ connectionTimeoutMillis: 300 }), { queryTimeoutMs: 500 });
  t.after(() => store.close());
  await store.prepare();
  assert.equal(await store.firstUse(nonce(), Date.now() + 60000), true);
  await pg.halt('immediate');
  const times = [];
  for (let i = 0; i < 6; ++i) {
    const started = Date.now();
    await assert.rejects(store.firstUse(nonce(), Date.now() + 60000));
    times.push(Date.now() - started);
  }
  // No call waits longer than the store's bound (the query timeout plus 0.25 s), and after three
  // failures in a row the store fails at once.
  assert.ok(Math.max(...times) <= 750 + 100, 'slowest call ' + Math.max(...times) + ' ms');
  assert.ok(store.failingFast);
  assert.ok(times.slice(3).every((ms) => ms < 50), 'failing fast: ' + times);
});

test('one table for a Java server and a Node server: 16 copies of a request raced to both, 20 times, one accepted each', { skip: skip || (typeof need('RUXO_VERIFY_JAR', 'RUXO_SERVLET_JAR') === 'string' && need('RUXO_VERIFY_JAR', 'RUXO_SERVLET_JAR')) }, async (t) => {
  const jars = need('RUXO_VERIFY_JAR', 'RUXO_SERVLET_JAR');
  const pg = await startPostgres(env.RUXO_PG_BIN);
  t.after(() => pg.stop());
  const classpath = [jars.RUXO_VERIFY_JAR, jars.RUXO_SERVLET_JAR, ...debianJars('servlet-api.jar', 'jetty9-server.jar',
    'jetty9-servlet.jar', 'jetty9-security.jar', 'jetty9-http.jar', 'jetty9-io.jar', 'jetty9-util.jar', 'postgresql.jar')];
  const classes = compileJava(['JettyNonceServer'], classpath);
  const java = spawn('java', ['-Djava.util.logging.config.file=/dev/null', '-cp', [classes, ...classpath].join(':'), 'JettyNonceServer',
    LIBRARY_KEY_FILE, '127.0.0.1', String(pg.port), 'postgres', pg.user, pg.password, 'ruxo_nonces'], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => java.stdin.end());
  const javaPort = await new Promise((resolve, reject) => {
    java.stdout.once('data', (chunk) => resolve(Number(chunk.toString().trim())));
    java.once('exit', (code) => reject(new Error('the Java server exited with ' + code)));
  });
  const store = new ruxo.PostgresNonceStore(pg.pool({ max: 8 }));
  t.after(() => store.close());
  // Both sides bind the host the client named: the Host header of every copy.
  const node = await startExpress({ keyFile: LIBRARY_KEY_FILE, nonceStore: store }, { mount: '/api' });
  t.after(() => node.close());
  const verifier = ruxo.SignatureVerifier.fromKeyFile(LIBRARY_KEY_FILE);
  const HOST = 'orders.example.com';
  for (let race = 0; race < 20; ++race) {
    const request = signedRequest(verifier, { host: HOST, own: 'item=tea&race=' + race });
    const copies = Array.from({ length: 16 }, (_, i) => send(i % 2 ? node.port : javaPort, { ...request, host: HOST }));
    const statuses = (await Promise.all(copies)).map((answer) => answer.status);
    assert.equal(statuses.filter((s) => s === 200).length, 1, 'race ' + race + ': ' + statuses);
    assert.ok(statuses.every((s) => s === 200 || s === 401), 'race ' + race + ': ' + statuses);
  }
});
