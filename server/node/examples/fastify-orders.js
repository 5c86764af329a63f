'use strict';
// A Fastify service whose /api routes only the app's signed requests reach, on a single server
// (its nonces in memory).
//
//   RUXO_KEY_FILE=/etc/orders/signing.key RUXO_HOSTS=api.example.com PORT=8080 node fastify-orders.js

const Fastify = require('fastify');
const ruxo = require('ruxo-verify');

const fastify = Fastify({ logger: false });
fastify.addContentTypeParser('application/x-www-form-urlencoded', { parseAs: 'string' }, (request, body, done) => {
  done(null, Object.fromEntries(new URLSearchParams(body)));
});

fastify.register(async (api) => {
  // Registered in this prefixed context, it checks the routes of /api alone.
  await api.register(ruxo.fastify, { keyFile: process.env.RUXO_KEY_FILE, hosts: process.env.RUXO_HOSTS });
  api.get('/orders', async (request) => ({ found: request.ruxo.params.item }));
  api.post('/orders', async (request) => ({ ordered: request.ruxo.params.count + ' ' + request.ruxo.params.item }));
  api.put('/orders/:id', async (request) => ({ updated: request.params.id, with: request.body }));
  api.delete('/orders/:id', async (request) => ({ deleted: request.params.id }));
}, { prefix: '/api' });

fastify.listen({ port: Number(process.env.PORT || 8080), host: process.env.HOST || '127.0.0.1' }).then(() => {
  console.log('listening on ' + fastify.server.address().port);
}, (error) => {
  console.error(error.message);
  process.exit(1);
});
