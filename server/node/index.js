'use strict';
// ruxo-verify: verifies requests signed by ruxo_core's library and its OkHttp interceptor, with
// exactly the rules of the Java server side (ruxo-verify.jar, ruxo-servlet.jar). See docs/node.md.

const { SignatureVerifier, DEFAULT_KEY_LABEL, FAILURES } = require('./lib/signature-verifier');
const { KeyRing } = require('./lib/key-ring');
const { KeyFileError } = require('./lib/key-file');
const { SignedPair } = require('./lib/signed-pair');
const { SignatureCheck, signatureCheck } = require('./lib/check/signature-check');
const { refusals } = require('./lib/check/refusals');
const { InMemoryNonceStore } = require('./lib/nonce/in-memory');
const { PostgresNonceStore } = require('./lib/nonce/postgres');
const { RedisNonceStore } = require('./lib/nonce/redis');
const { express } = require('./lib/adapters/express');
const { fastify } = require('./lib/adapters/fastify');

module.exports = {
  SignatureVerifier,
  KeyRing,
  KeyFileError,
  SignedPair,
  DEFAULT_KEY_LABEL,
  failures: FAILURES,
  SignatureCheck,
  signatureCheck,
  refusals,
  InMemoryNonceStore,
  PostgresNonceStore,
  RedisNonceStore,
  express,
  fastify,
};
