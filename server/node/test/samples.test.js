'use strict';
// The guide's samples (examples/express-orders.js with its PostgreSQL store, and
// examples/fastify-orders.js), run as they are, against the app's interceptor.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { need, LIBRARY_KEY_FILE, REPO } = require('./support/env');
const { startPostgres } = require('./support/postgres');
const { runSample, exercise } = require('./support/orders-service');

const env = need('RUXO_OKHTTP_JAR', 'RUXO_CORE_LIB_DIR', 'RUXO_PG_BIN');
const skip = typeof env === 'string' && env;
const EXAMPLES = path.join(__dirname, '..', 'examples');

test('the Express sample, its nonces in PostgreSQL', { skip }, async (t) => {
  const pg = await startPostgres(env.RUXO_PG_BIN);
  t.after(() => pg.stop());
  const { user, password, port } = pg.connection;
  const sample = await runSample('express-orders.js', EXAMPLES, {
    DATABASE_URL: 'postgres://' + user + ':' + encodeURIComponent(password) + '@127.0.0.1:' + port + '/postgres',
    RUXO_KEY_FILE: LIBRARY_KEY_FILE,
  });
  t.after(() => sample.stop());
  await exercise(env, sample.port);
});

test('the Fastify sample', { skip }, async (t) => {
  const sample = await runSample('fastify-orders.js', EXAMPLES, { RUXO_KEY_FILE: LIBRARY_KEY_FILE });
  t.after(() => sample.stop());
  await exercise(env, sample.port);
});

test('the guide shows each sample as the file it is', () => {
  const guide = fs.readFileSync(path.join(REPO, 'docs', 'node.md'), 'utf8');
  const samples = [...guide.matchAll(/<!-- sample: (\S+) -->\n```js\n([\s\S]*?)```\n/g)];
  assert.deepEqual(samples.map(([, file]) => file), ['server/node/examples/express-orders.js', 'server/node/examples/fastify-orders.js']);
  for (const [, file, code] of samples) assert.equal(code, fs.readFileSync(path.join(REPO, file), 'utf8'), file);
});
