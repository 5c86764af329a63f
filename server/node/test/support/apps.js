'use strict';
// The applications the tests send requests to: Express and Fastify servers on 127.0.0.1 and an
// ephemeral port, the signature check in front of a handler that shows what the application got.

const expressLib = require('express');
const fastifyLib = require('fastify');
const ruxo = require('../..');

// What the handler answers: what the check handed over, and what the body parsers after it read.
function seen(ruxoInfo, parsedBody) {
  return {
    keyLabel: ruxoInfo.keyLabel,
    own: ruxoInfo.pairs.map((pair) => pair.rawName + '=' + pair.rawValue).join('&'),
    params: { ...ruxoInfo.params },
    bodyHex: ruxoInfo.body.toString('hex'),
    parsed: parsedBody === undefined ? null : parsedBody,
  };
}

/**
 * An Express server with the check at `mount` ('/' for every path), body parsers after it, and a
 * handler that answers what it saw. Resolves to { port, hits(), close() }.
 */
async function startExpress(options, { mount = '/' } = {}) {
  const app = expressLib();
  let hits = 0;
  app.use(mount, ruxo.express(options));
  app.use(expressLib.json());
  app.use(expressLib.urlencoded({ extended: false }));
  // Encoded bodies are left to the handler (the test's are no real gzip).
  app.use(expressLib.raw({ type: (req) => req.headers['content-type'] === 'application/octet-stream' && !req.headers['content-encoding'] }));
  app.use((req, res) => {
    ++hits;
    const parsed = Buffer.isBuffer(req.body) ? req.body.toString('hex') : req.body;
    res.json(seen(req.ruxo, parsed));
  });
  const server = await new Promise((resolve) => {
    const s = app.listen(0, '127.0.0.1', () => resolve(s));
  });
  return { port: server.address().port, hits: () => hits, close: () => closeServer(server) };
}

/** A Fastify server with the plugin, JSON and form parsers, and the same handler. */
async function startFastify(options, { prefix = '' } = {}) {
  const app = fastifyLib({ logger: false });
  let hits = 0;
  app.addContentTypeParser('application/x-www-form-urlencoded', { parseAs: 'string' }, (request, body, done) => {
    done(null, Object.fromEntries(new URLSearchParams(body)));
  });
  app.addContentTypeParser('*', { parseAs: 'buffer' }, (request, body, done) => done(null, body.toString('hex')));
  app.register(async (scope) => {
    scope.register(ruxo.fastify, options);
    scope.all('/*', async (request) => {
      ++hits;
      return seen(request.ruxo, request.body);
    });
  }, { prefix });
  await app.listen({ port: 0, host: '127.0.0.1' });
  return { port: app.server.address().port, hits: () => hits, close: () => app.close() };
}

function closeServer(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
}

module.exports = { startExpress, startFastify };
