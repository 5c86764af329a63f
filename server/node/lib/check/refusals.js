'use strict';
// Why a signed request was refused: the status it is answered with and the reason given to a
// listener. The names, statuses and reasons are the Java check's (com.ruxo.sales.server.check.Refusal).
// The response says nothing about the reason: its body is fixed per status, and only refusals
// for time and for a retired key say so (the Ruxo-Refusal header).

const REFUSALS = Object.freeze({
  BODY_TOO_LARGE: [413, 'the body is longer than the limit'],
  BUFFERS_FULL: [503, 'the server is buffering as many bodies as it may'],
  BODY_UNREADABLE: [401, 'the body could not be read to its end'],
  BODY_READ_EARLY: [401, 'the body was read before the filter ran; the filter must come first'],
  NO_SIGNED_TEXT: [401, 'there is no query and no form body to verify'],
  QUERY_BESIDE_FORM: [401, 'a query came with a signed form body'],
  REPEATED_HEADER: [401, 'it has more than one Content-Type, Content-Encoding or Host header'],
  PATH_NOT_NORMAL: [401, 'its path is not in normal form'],
  QUERY_NOT_NORMAL: [401, 'its query is not in normal form'],
  NOT_ASCII: [401, 'the signature does not verify: not ASCII'],
  NO_SIGNATURE: [401, 'the signature does not verify: no SIGN'],
  NOT_NORMAL_FORM: [401, 'the signature does not verify: not normal form'],
  NOT_STRICT_FORM: [401, 'the signature does not verify: not the strict form'],
  RETIRED_KEY: [401, 'it was signed with a retired key'],
  SIGNATURE_MISMATCH: [401, 'the signature does not verify: the signature does not match'],
  BINDING: [401, 'a bound parameter is missing or malformed'],
  METHOD: [401, 'it was signed for another method'],
  PATH: [401, 'it was signed for another path'],
  HOST: [401, 'it was not signed for this host'],
  CONTENT_TYPE: [401, 'its Content-Type is not the one signed'],
  CONTENT_ENCODING: [401, 'its Content-Encoding is not the one signed'],
  REQUIRED_HEADER: [401, 'it does not bind a header this service requires'],
  HEADERS: [401, 'its bound headers are missing, repeated or not the ones signed'],
  TIME: [401, 'its time is outside the window'],
  UNSIGNED_BODY: [401, 'it has a body but binds no body hash'],
  BODY_HASH: [401, 'the body is not the one whose hash is bound'],
  REPLAY: [401, 'its nonce was used before'],
  NONCE_STORE: [503, 'the nonce store failed'],
  UNVERIFIED_DISPATCH: [401, 'a dispatch of a request that was not verified'],
});

/** Each refusal's { status, reason }, by name. */
const refusals = Object.freeze(Object.fromEntries(Object.entries(REFUSALS).map(
  ([name, [status, reason]]) => [name, Object.freeze({ name, status, reason })])));

module.exports = { refusals };
