'use strict';
// The app's OkHttp client with the project's SigningInterceptor, in a JVM of its own (the Java
// main test/java/SigningClient.java), loading the dev build's libruxo_core.so.

const path = require('node:path');
const { debianJars } = require('./env');
const { compileJava, runJava, lines } = require('./java');

/**
 * Sends `calls` ({ method, url, contentType, body, headers: [[name, value]] }) in order through
 * the interceptor, which binds the headers named in `boundHeaders`, and resolves to one answer
 * each: { status, body, sent: { method, url, contentType, body }, offsetsAdopted, attempts,
 * keysRetired } or { failed }.
 */
async function throughInterceptor(env, calls, boundHeaders = []) {
  const classpath = [env.RUXO_OKHTTP_JAR, ...debianJars('okhttp.jar', 'okio.jar')];
  const classes = compileJava(['SigningClient'], classpath);
  const input = calls.map((c) => [c.method, c.url, c.contentType || '-', c.body ? c.body.toString('hex') : '-',
    c.headers ? c.headers.map(([name, value]) => name + ': ' + value).join('|') : '-'].join('\t') + '\n').join('');
  const run = await runJava(['-Djava.library.path=' + env.RUXO_CORE_LIB_DIR, '-cp', [classes, ...classpath].join(':'),
    'SigningClient', ...boundHeaders], Buffer.from(input, 'latin1'));
  if (run.code !== 0) throw new Error('the signing client failed: ' + run.stderr);
  return lines(run.stdout).map((line) => {
    const f = line.split('\t');
    if (f[0] === 'failed') return { failed: f[1] };
    return {
      status: Number(f[0]),
      body: Buffer.from(f[1], 'hex'),
      sent: { method: f[2], url: f[3], contentType: f[4] === '-' ? null : f[4], body: Buffer.from(f[5], 'hex') },
      offsetsAdopted: Number(f[6]),
      attempts: Number(f[7]),
      keysRetired: Number(f[8]),
    };
  });
}

/** A wire request from what the client sent, for raw-http's send(). */
function wire(sent) {
  const url = new URL(sent.url);
  const target = sent.url.slice(sent.url.indexOf('/', url.protocol.length + 2));
  return {
    method: sent.method,
    target,
    headers: sent.contentType ? [['Content-Type', sent.contentType]] : [],
    body: sent.body.length > 0 || ['POST', 'PUT', 'PATCH'].includes(sent.method) ? sent.body : null,
    host: url.host,
  };
}

module.exports = { throughInterceptor, wire, path };
