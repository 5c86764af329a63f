'use strict';
// The Express (and plain node:http) adapter: reads the request as it arrived, runs the check,
// and sends its refusal or hands the request on.

const { SignatureCheck } = require('../check/signature-check');
const { send } = require('./send');

/**
 * Middleware that checks every request it sees: app.use('/api', ruxo.express(options)). It must
 * come before any body parser. It reads the raw target (req.originalUrl: the mount path of
 * app.use does not change what is verified), the raw headers and the body (up to maxBodyBytes),
 * which it leaves in the request for the parsers after it. On acceptance req.ruxo holds
 * { keyLabel, params, pairs, body, queryString } and the request goes on as it came; on refusal
 * the check's answer is sent. `options` are the check's, or a SignatureCheck itself.
 */
function express(options) {
  const check = options instanceof SignatureCheck ? options : new SignatureCheck(options);
  function ruxoSignature(req, res, next) {
    const request = {
      method: req.method,
      target: typeof req.originalUrl === 'string' ? req.originalUrl : req.url,
      rawHeaders: req.rawHeaders,
      body: req,
    };
    // Without a body to wait for and with a store that answers at once, in the same turn (and
    // without a closure made for the request).
    let verdict;
    try {
      verdict = check.checkSync(request);
    } catch (error) {
      next(error);
      return;
    }
    if (verdict !== null) {
      decided(req, res, next, verdict);
      return;
    }
    check.check(request).then((later) => decided(req, res, next, later), next);
  }
  ruxoSignature.check = check;
  return ruxoSignature;
}

// Sends a refusal, or hands an accepted request on with req.ruxo set.
function decided(req, res, next, verdict) {
  if (!verdict.accepted) {
    send(res, verdict);
    return;
  }
  req.ruxo = ruxoOf(verdict);
  next();
}

/** What the application may act on, from an acceptance: req.ruxo (request.ruxo on Fastify). */
class RuxoRequest {
  constructor(verdict) {
    this.keyLabel = verdict.keyLabel;
    this.params = verdict.params;
    this.pairs = verdict.pairs;
    this.body = verdict.body;
    this.verdict = verdict;
  }

  /** The own pairs exactly as sent, joined with "&", when they came in the query; else null. */
  get queryString() {
    return this.verdict.queryString;
  }
}

function ruxoOf(verdict) {
  return new RuxoRequest(verdict);
}

module.exports = { express, ruxoOf };
