'use strict';
// The Fastify adapter: a plugin whose preParsing hook reads the request as it arrived, runs the
// check before any content-type parser, and sends its refusal or hands the request on.

const { SignatureCheck } = require('../check/signature-check');
const { ruxoOf } = require('./express');

/**
 * fastify.register(ruxo.fastify, options): checks every request of the context it is registered
 * in (register it inside a prefixed plugin to guard that prefix alone). It reads the raw target
 * (request.raw.url), the raw headers and the body (up to maxBodyBytes), which it leaves in the
 * request for the content-type parsers. On acceptance request.ruxo holds { keyLabel, params,
 * pairs, body, queryString }; on refusal the check's answer is sent. `options` are the check's,
 * or { check: aSignatureCheck }.
 */
function fastify(instance, options, done) {
  let check;
  try {
    check = options && options.check instanceof SignatureCheck ? options.check : new SignatureCheck(withoutFastifyOptions(options));
  } catch (e) {
    done(e);
    return;
  }
  // Registered in two contexts of one server, it decorates the request once.
  if (!instance.hasRequestDecorator('ruxo')) instance.decorateRequest('ruxo', null);
  instance.addHook('preParsing', (request, reply, payload, next) => {
    const raw = request.raw;
    const inbound = { method: raw.method, target: raw.url, rawHeaders: raw.rawHeaders, body: raw };
    const decided = (verdict) => {
      if (!verdict.accepted) {
        reply.code(verdict.status).headers(verdict.headers).send(verdict.body);
        return;
      }
      request.ruxo = ruxoOf(verdict);
      next(null, payload);
    };
    let verdict;
    try {
      verdict = check.checkSync(inbound);
    } catch (error) {
      next(error);
      return;
    }
    if (verdict !== null) {
      decided(verdict);
      return;
    }
    check.check(inbound).then(decided, next);
  });
  done();
}

// Fastify hands a plugin its register options too (prefix, logLevel, ...): they are not the check's.
function withoutFastifyOptions(options) {
  const { prefix, logLevel, logSerializers, ...rest } = options || {};
  return rest;
}

// Hooks apply to the context the plugin is registered in, not to a context of its own.
fastify[Symbol.for('skip-override')] = true;
fastify[Symbol.for('fastify.display-name')] = 'ruxo-verify';

module.exports = { fastify };
