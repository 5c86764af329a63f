'use strict';
// Where the tests find what they run against: the Java jars and the native library of the
// project's dev build, PostgreSQL's programs and redis-server. scripts/test-all.sh sets every one
// and RUXO_REQUIRE_ALL=1, so that a missing one fails there; run by hand, a test whose parts are
// missing is skipped and says which variable to set.

const fs = require('node:fs');
const path = require('node:path');

const REPO = path.resolve(__dirname, '../../../..');
const VECTORS = path.join(REPO, 'vectors');
/** The key the dev build's library signs with (its interceptor's requests verify under it). */
const LIBRARY_KEY_FILE = path.join(REPO, 'tests/data/test-signing.key');

const NEEDS = {
  RUXO_VERIFY_JAR: 'the Java verifier, build/dev/ruxo-verify.jar',
  RUXO_OKHTTP_JAR: 'the OkHttp interceptor, build/dev/ruxo-okhttp.jar',
  RUXO_SERVLET_JAR: 'the servlet filter, build/dev/ruxo-servlet.jar',
  RUXO_CORE_LIB_DIR: 'the folder of the dev build\'s libruxo_core.so, build/dev',
  RUXO_PG_BIN: 'PostgreSQL\'s programs, e.g. /usr/lib/postgresql/15/bin',
  RUXO_REDIS_SERVER: 'redis-server, e.g. /usr/bin/redis-server',
};

/**
 * The values of these environment variables, or a skip reason (a string) for node:test when one
 * is missing and RUXO_REQUIRE_ALL is not set; throws when it is.
 */
function need(...names) {
  const missing = names.filter((name) => !process.env[name] || !fs.existsSync(process.env[name]));
  if (missing.length === 0) return Object.fromEntries(names.map((name) => [name, process.env[name]]));
  const why = 'set ' + missing.map((name) => name + ' (' + NEEDS[name] + ')').join(', ');
  if (process.env.RUXO_REQUIRE_ALL === '1') throw new Error('this test needs ' + why);
  return why;
}

/** The Debian jars a Java helper needs, by file name under /usr/share/java. */
function debianJars(...names) {
  return names.map((name) => path.join('/usr/share/java', name));
}

module.exports = { REPO, VECTORS, LIBRARY_KEY_FILE, need, debianJars };
