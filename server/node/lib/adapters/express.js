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
    check.check({
      method: req.method,
      target: typeof req.originalUrl === 'string' ? req.originalUrl : req.url,
      rawHeaders: req.rawHeaders,
      body: req,
    }).then((verdict) => {
      if (!verdict.accepted) {
        send(res, verdict);
        return;
      }
      req.ruxo = ruxoOf(verdict);
      next();
    }, next);
  }
  ruxoSignature.check = check;
  return ruxoSignature;
}

/** What the application may act on, from an acceptance. */
function ruxoOf(verdict) {
  return Object.freeze({
    keyLabel: verdict.keyLabel,
    params: verdict.params,
    pairs: verdict.pairs,
    body: verdict.body,
    queryString: verdict.queryString,
  });
}

module.exports = { express, ruxoOf };
