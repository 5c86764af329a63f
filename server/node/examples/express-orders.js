'use strict';
// An Express service whose /api routes only the app's signed requests reach, with its nonces in
// PostgreSQL so that every server of a fleet refuses a copy accepted by another.
//
//   DATABASE_URL=postgres://app:...@db.internal/app RUXO_KEY_FILE=/etc/orders/signing.key \
//   RUXO_HOSTS=api.example.com PORT=8080 node express-orders.js

const express = require('express');
const { Pool } = require('pg');
const ruxo = require('ruxo-verify');

const pool = new Pool({ connectionString: process.env.DATABASE_URL, max: 8, connectionTimeoutMillis: 1000 });
pool.on('error', (error) => console.error('an idle database connection failed: ' + error.message));
const nonces = new ruxo.PostgresNonceStore(pool);

const app = express();
// First, before any body parser: it reads the body itself and leaves it for them.
app.use('/api', ruxo.express({ keyFile: process.env.RUXO_KEY_FILE, hosts: process.env.RUXO_HOSTS, nonceStore: nonces }));
app.use(express.json());
app.use(express.urlencoded({ extended: false }));

// Act on req.ruxo.params alone: the app's own signed pairs. (req.query and a form's req.body
// also hold the signature's pairs, and nothing vouches for a pair that is not in req.ruxo.)
app.get('/api/orders', (req, res) => res.json({ found: req.ruxo.params.item }));
app.post('/api/orders', (req, res) => res.json({ ordered: req.ruxo.params.count + ' ' + req.ruxo.params.item }));
app.put('/api/orders/:id', (req, res) => res.json({ updated: req.params.id, with: req.body }));
app.delete('/api/orders/:id', (req, res) => res.json({ deleted: req.params.id }));

// The table is made (or checked) before the first request; what to run when it cannot be is
// in the message.
nonces.prepare().then(() => {
  const server = app.listen(Number(process.env.PORT || 8080), process.env.HOST || '127.0.0.1', () => {
    console.log('listening on ' + server.address().port);
  });
}, (error) => {
  console.error(error.message);
  process.exit(1);
});
