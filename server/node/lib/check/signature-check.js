'use strict';
// The whole decision about a signed HTTP request, on plain values: what the Express and Fastify
// adapters run, and what any other Node HTTP server can run. The peer of the Java check
// (com.ruxo.sales.server.check.SignatureCheck): the same checks in the same order, the same
// refusals, answers and time proof.

const { readSettings } = require('./settings');
const { readBody, BufferBudget } = require('./body-reader');
const { splitTarget, RawHeaders } = require('./inbound');
const NormalForm = require('./normal-form');
const { RequestBinding } = require('./request-binding');
const { refused, retiredKey, timeRefusal } = require('./answers');
const { trim } = require('./media-types');
const { isAscii } = require('../bytes');

const FORM_TYPE = 'application/x-www-form-urlencoded';

/**
 * The check of signed requests; see docs/node.md. One instance serves every request.
 *
 * check({ method, target, rawHeaders, body, now }) resolves to a verdict, never rejects for a
 * request: { accepted: true, keyLabel, params, pairs, body, queryString } or { accepted: false,
 * refusal, status, reason, headers, body }.
 */
class SignatureCheck {
  #settings;
  #budget;

  constructor(options) {
    this.#settings = readSettings(options);
    this.#budget = new BufferBudget(this.#settings.maxBufferedBytes);
  }

  get windowSeconds() { return this.#settings.windowSeconds; }
  get clockSkewSeconds() { return this.#settings.clockSkewSeconds; }
  get maxBodyBytes() { return this.#settings.maxBodyBytes; }
  get maxBufferedBytes() { return this.#settings.maxBufferedBytes; }
  /** The bytes the requests being read and checked hold now. */
  get bufferedBytes() { return this.#budget.usedBytes; }
  get verifier() { return this.#settings.verifier; }
  get nonceStore() { return this.#settings.store; }

  /** Prepares the nonce store (its prepare(), if it has one): a store that cannot serve fails here. */
  async prepare() {
    const { store } = this.#settings;
    if (typeof store.prepare === 'function') await store.prepare();
  }

  /**
   * Decides about one request:
   *  - method: as on the request line;
   *  - target: the raw request target (req.url: path and query exactly as sent, or a target in
   *    absolute form);
   *  - rawHeaders: as req.rawHeaders (names and values alternating), or [name, value] pairs;
   *  - body: a Buffer, a readable stream (the request itself: it is read up to the limit and left
   *    readable again), or absent;
   *  - now: the time in milliseconds (default: the check's clock), the one reading that the time
   *    and the nonce are decided on.
   */
  async check({ method, target, rawHeaders, body, now } = {}) {
    if (typeof method !== 'string' || typeof target !== 'string') {
      throw new TypeError('check needs the request\'s method and target as strings');
    }
    const headers = new RawHeaders(rawHeaders);
    const nowMillis = now === undefined ? this.#settings.clock() : now;
    const framed = declaredLength(headers) > 0 || headers.values('transfer-encoding').length > 0;
    const read = await readBody(body, declaredLength(headers), this.#settings.maxBodyBytes, this.#budget, framed);
    let verdict;
    try {
      verdict = read.refusal !== undefined
        ? refused(read.refusal)
        : await this.#decide(method, target, headers, read.bytes, nowMillis, declaredLength(headers));
    } finally {
      if (read.reserved) this.#budget.release(read.reserved);
    }
    this.#tell(verdict);
    return verdict;
  }

  toString() {
    const s = this.#settings;
    return 'SignatureCheck[keys=' + s.verifier.keyLabels.join(', ') + ', window=' + s.windowSeconds + 's, skew='
      + s.clockSkewSeconds + 's, maxBodyBytes=' + s.maxBodyBytes + ', store=' + s.store + ']';
  }

  // ---- The decision -------------------------------------------------------------------------

  async #decide(method, target, headers, body, nowMillis, declared) {
    const s = this.#settings;
    if (declared > body.length) return refused('BODY_READ_EARLY');
    const contentTypes = headers.values('content-type');
    const contentEncodings = headers.values('content-encoding');
    const hostHeaders = headers.values('host');
    if (contentTypes.length > 1 || contentEncodings.length > 1 || hostHeaders.length > 1) {
      return refused('REPEATED_HEADER');
    }
    const contentType = contentTypes.length ? contentTypes[0] : null;
    const contentEncoding = contentEncodings.length ? contentEncodings[0] : null;
    const { path, query, authority } = splitTarget(target);
    if (!NormalForm.isNormalPath(path)) return refused('PATH_NOT_NORMAL');
    const form = isForm(contentType);
    let verification;
    if (form) {
      if (query !== null && query.length > 0) return refused('QUERY_BESIDE_FORM');
      if (!isAsciiBytes(body)) return refused('NOT_ASCII');
      verification = s.verifier.verify(body);
    } else {
      if (query === null) return refused('NO_SIGNED_TEXT');
      if (!NormalForm.isNormalQuery(query)) return refused(isAscii(query) ? 'QUERY_NOT_NORMAL' : 'NOT_ASCII');
      verification = s.verifier.verify(query);
    }
    if (!verification.ok) {
      if (verification.failure === 'SIGNATURE_MISMATCH' && s.retired !== null) {
        const retired = s.retired.verify(form ? body : query);
        if (retired.ok) return retiredKey(retired.keyLabel);
      }
      return refused(verification.failure);
    }
    const { keyLabel } = verification;
    // From here on, a refusal names the key that verified the request, for the listener.
    const no = (name) => refused(name, keyLabel);
    const binding = RequestBinding.of(verification.pairs);
    if (binding === null) return no('BINDING');
    if (!binding.methodIs(method)) return no('METHOD');
    if (!binding.pathIs(path)) return no('PATH');
    if (binding.hasHost() || !s.acceptUnboundHost) {
      const names = s.hosts.length > 0 ? s.hosts : requestAuthority(authority, hostHeaders);
      if (!binding.hostIsOneOf(names)) return no('HOST');
    }
    if (!binding.contentTypeIs(contentType)) return no('CONTENT_TYPE');
    if (!binding.contentEncodingIs(contentEncoding)) return no('CONTENT_ENCODING');
    if (!binding.bindsHeaders(s.requiredHeaders)) return no('REQUIRED_HEADER');
    if (!binding.boundHeadersMatch((name) => headers.values(name))) return no('HEADERS');
    if (Math.abs(nowMillis - binding.timeMillis) > s.windowSeconds * 1000) {
      return timeRefusal(s.verifier, keyLabel, binding.nonce, nowMillis, s.windowSeconds, s.clockSkewSeconds);
    }
    const bodyRefusal = checkBody(form, body, binding);
    if (bodyRefusal !== null) return no(bodyRefusal);
    const expiresAtMillis = binding.timeMillis + (s.windowSeconds + s.clockSkewSeconds) * 1000;
    let first;
    try {
      // A store that answers at once (the in-memory one) needs no timer.
      first = typeof s.store.firstUseNow === 'function'
        ? s.store.firstUseNow(binding.nonce, expiresAtMillis)
        : await withTimeout(s.store.firstUse(binding.nonce, expiresAtMillis), s.nonceStoreTimeoutMs);
    } catch (error) {
      const verdict = no('NONCE_STORE');
      storeErrors.set(verdict, error);
      return verdict;
    }
    if (first !== true) return no('REPLAY');
    return accepted(keyLabel, binding.own, !form, body);
  }

  // Tells the listener; one that throws changes no answer.
  #tell(verdict) {
    const { listener } = this.#settings;
    try {
      if (verdict.accepted) {
        if (typeof listener.accepted === 'function') listener.accepted(verdict.keyLabel);
      } else if (typeof listener.refused === 'function') {
        listener.refused(verdict.refusal, verdict.status, verdict.keyLabel, storeErrors.get(verdict));
      }
    } catch (e) {
      // The decision stands; a listener's failure is the listener's own.
      process.emitWarning('the signature listener threw; the decision stands: ' + e, 'RuxoListener');
    }
  }
}

// The store's error behind a NONCE_STORE refusal, for the listener alone.
const storeErrors = new WeakMap();

/** An acceptance: the app's own pairs (by name in `params`), the body, the key's label. */
function accepted(keyLabel, own, signedInQuery, body) {
  const params = Object.create(null);
  for (const pair of own) params[pair.name] = pair.value;
  return Object.freeze({
    accepted: true,
    keyLabel,
    params: Object.freeze(params),
    pairs: own,
    body,
    signedInQuery,
    queryString: signedInQuery && own.length > 0 ? own.map((pair) => pair.rawName + '=' + pair.rawValue).join('&') : null,
  });
}

// A form body is itself the signed text; any other body must be the one whose hash is bound.
function checkBody(form, body, binding) {
  if (form) return binding.hasBodyHash() ? 'BODY_HASH' : null;
  if (!binding.hasBodyHash()) return body.length === 0 ? null : 'UNSIGNED_BODY';
  return binding.bodyHashMatches(body) ? null : 'BODY_HASH';
}

// The one name a request may be signed for when the service names none: its authority as sent,
// from a target in absolute form or else the Host header, lower-cased.
function requestAuthority(authority, hostHeaders) {
  if (authority !== null) return [authority.toLowerCase()];
  return hostHeaders.length === 1 ? [trim(hostHeaders[0]).toLowerCase()] : [];
}

function declaredLength(headers) {
  const values = headers.values('content-length');
  if (values.length === 0) return -1;
  const value = trim(values[0]);
  return /^[0-9]{1,15}$/.test(value) ? Number(value) : -1;
}

function isForm(contentType) {
  if (contentType === null) return false;
  const semicolon = contentType.indexOf(';');
  return trim(semicolon < 0 ? contentType : contentType.slice(0, semicolon)).toLowerCase() === FORM_TYPE;
}

function isAsciiBytes(body) {
  for (let i = 0; i < body.length; ++i) if (body[i] >= 0x80) return false;
  return true;
}

// The store's answer, or a rejection once `ms` have passed without one: no call hangs.
function withTimeout(answer, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the nonce store gave no answer within ' + ms + ' ms')), ms);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

/** A check with these options (see docs/node.md for each). */
function signatureCheck(options) {
  return new SignatureCheck(options);
}

module.exports = { SignatureCheck, signatureCheck };
