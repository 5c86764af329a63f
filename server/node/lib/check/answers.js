'use strict';
// The answers of refusals: status, headers and body, as the Java check writes them, and the
// signed proof of a refusal for time.

const { refusals } = require('./refusals');
const { NONCE, SERVER_TIME, WINDOW, CLOCK_SKEW } = require('./request-binding');

const REFUSAL_HEADER = 'Ruxo-Refusal';
const TIME_PROOF_HEADER = 'Ruxo-Time';

const BODIES = {
  401: Buffer.from('refused\n', 'latin1'),
  413: Buffer.from('too large\n', 'latin1'),
  503: Buffer.from('unavailable\n', 'latin1'),
};

/**
 * A refusal's answer: { accepted: false, refusal, status, reason, headers, body, keyLabel }, where
 * keyLabel names the key that verified the request's signature (for RETIRED_KEY, the retired
 * key), null when none did. The label is for the listener; nothing of it is sent.
 */
function refused(name, keyLabel = null, extraHeaders = undefined) {
  const { status, reason } = refusals[name];
  const headers = {};
  if (status === 401) headers['WWW-Authenticate'] = 'RuxoSignature';
  // The rest of a body over the limit is never read: the connection cannot carry another request.
  if (status === 413) headers.Connection = 'close';
  // The one refusal besides time's that says why: the app must be updated.
  if (name === 'RETIRED_KEY') headers[REFUSAL_HEADER] = 'key';
  headers['Cache-Control'] = 'no-store';
  headers['Content-Type'] = 'text/plain;charset=US-ASCII';
  // A 503 is the server's state, not the request's: the same request may pass a second later.
  if (status === 503) headers['Retry-After'] = '1';
  if (extraHeaders !== undefined) Object.assign(headers, extraHeaders);
  return Object.freeze({
    accepted: false, refusal: name, status, reason, headers: Object.freeze(headers), body: BODIES[status], keyLabel,
  });
}

/** A refusal for a key that is retired, with the label of the retired key that signed it. */
function retiredKey(keyLabel) {
  return refused('RETIRED_KEY', keyLabel);
}

/**
 * A refusal for time alone, with the server's time signed for the refused request's nonce under
 * the key that verified it: ruxo_nonce=N&ruxo_server_time=T&ruxo_window=W&ruxo_clock_skew=M&SIGN=...
 */
function timeRefusal(verifier, keyLabel, nonce, nowMillis, windowSeconds, clockSkewSeconds) {
  const proof = NONCE + '=' + nonce + '&' + SERVER_TIME + '=' + Math.floor(nowMillis / 1000) + '&' + WINDOW
    + '=' + windowSeconds + '&' + CLOCK_SKEW + '=' + clockSkewSeconds;
  return refused('TIME', keyLabel, {
    [REFUSAL_HEADER]: 'time',
    Date: new Date(nowMillis).toUTCString(),
    [TIME_PROOF_HEADER]: verifier.signWith(keyLabel, proof),
  });
}

module.exports = { refused, retiredKey, timeRefusal, REFUSAL_HEADER, TIME_PROOF_HEADER };
