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
    checkArguments(method, target);
    const headers = new RawHeaders(rawHeaders);
    const nowMillis = now === undefined ? this.#settings.clock() : now;
    const declared = declaredLength(headers);
    const framed = declared > 0 || headers.transferEncodings.length > 0;
    const read = await readBody(body, declared, this.#settings.maxBodyBytes, this.#budget, framed);
    let verdict;
    try {
      if (read.refusal !== undefined) {
        verdict = refused(read.refusal);
      } else {
        const decided = this.#decide(method, target, headers, read.bytes, nowMillis, declared);
        verdict = decided.verdict !== undefined ? decided.verdict : await this.#useNonce(decided, false);
      }
    } finally {
      if (read.reserved) this.#budget.release(read.reserved);
    }
    this.#tell(verdict);
    return verdict;
  }

  /**
   * check(), decided at once, or null when it cannot be: a verdict for a request whose body is a
   * Buffer or absent, or a stream whose framing says it has none (no Content-Length above 0, no
   * Transfer-Encoding), checked with a nonce store that answers at once (the in-memory one). An
   * adapter then hands the request on in the same turn of the event loop, which a busy Node
   * server serves measurably faster; for null, it awaits check().
   */
  checkSync({ method, target, rawHeaders, body, now } = {}) {
    checkArguments(method, target);
    if (typeof this.#settings.store.firstUseNow !== 'function') return null;
    const headers = new RawHeaders(rawHeaders);
    const declared = declaredLength(headers);
    let bytes;
    if (body == null) {
      bytes = EMPTY;
    } else if (body instanceof Uint8Array) {
      bytes = Buffer.from(body.buffer, body.byteOffset, body.byteLength);
    } else if ('complete' in body && !(declared > 0 || headers.transferEncodings.length > 0)) {
      bytes = EMPTY; // a request without a body, left untouched
    } else {
      return null;
    }
    const nowMillis = now === undefined ? this.#settings.clock() : now;
    let verdict;
    if (bytes.length > this.#settings.maxBodyBytes || declared > this.#settings.maxBodyBytes) {
      verdict = refused('BODY_TOO_LARGE');
    } else {
      const decided = this.#decide(method, target, headers, bytes, nowMillis, declared);
      verdict = decided.verdict !== undefined ? decided.verdict : this.#useNonce(decided, true);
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

  // Every check but the nonce's: { verdict } for a refusal, else what the nonce step needs.
  #decide(method, target, headers, body, nowMillis, declared) {
    const verdict = this.#refusal(method, target, headers, body, nowMillis, declared);
    return verdict.accepted === undefined ? verdict : { verdict };
  }

  // A refusal, or the binding that passed every check but the nonce's.
  #refusal(method, target, headers, body, nowMillis, declared) {
    const s = this.#settings;
    if (declared > body.length) return refused('BODY_READ_EARLY');
    const { contentTypes, contentEncodings, hosts: hostHeaders } = headers;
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
    // From here on, a refusal names the key that verified the request, for the listener.
    const { keyLabel } = verification;
    const binding = RequestBinding.of(verification.pairs);
    if (binding === null) return refused('BINDING', keyLabel);
    if (!binding.methodIs(method)) return refused('METHOD', keyLabel);
    if (!binding.pathIs(path)) return refused('PATH', keyLabel);
    if ((binding.hasHost() || !s.acceptUnboundHost) && !this.#isThisService(binding, authority, hostHeaders)) {
      return refused('HOST', keyLabel);
    }
    if (!binding.contentTypeIs(contentType)) return refused('CONTENT_TYPE', keyLabel);
    if (!binding.contentEncodingIs(contentEncoding)) return refused('CONTENT_ENCODING', keyLabel);
    if (!binding.bindsHeaders(s.requiredHeaders)) return refused('REQUIRED_HEADER', keyLabel);
    if (!binding.boundHeadersMatch(headers)) return refused('HEADERS', keyLabel);
    if (Math.abs(nowMillis - binding.timeMillis) > s.windowSeconds * 1000) {
      return timeRefusal(s.verifier, keyLabel, binding.nonce, nowMillis, s.windowSeconds, s.clockSkewSeconds);
    }
    const bodyRefusal = checkBody(form, body, binding);
    if (bodyRefusal !== null) return refused(bodyRefusal, keyLabel);
    return { keyLabel, binding, form, body };
  }

  // The bound host is one of the service's names, or, when it has none set, the request's own
  // authority as sent: that of a target in absolute form, else the Host header, lower-cased.
  #isThisService(binding, authority, hostHeaders) {
    const { hosts } = this.#settings;
    if (hosts.length > 0) return binding.hostIsOneOf(hosts);
    if (authority !== null) return binding.hostIs(authority.toLowerCase());
    return hostHeaders.length === 1 && binding.hostIs(trim(hostHeaders[0]).toLowerCase());
  }

  // The nonce's first use, and the verdict: at once from a store that answers at once, else a
  // promise of it, bounded by nonceStoreTimeoutMs.
  #useNonce(decided, now) {
    const s = this.#settings;
    const { binding } = decided;
    const expiresAtMillis = binding.timeMillis + (s.windowSeconds + s.clockSkewSeconds) * 1000;
    if (typeof s.store.firstUseNow === 'function') {
      let verdict;
      try {
        verdict = answerOf(decided, s.store.firstUseNow(binding.nonce, expiresAtMillis));
      } catch (error) {
        verdict = storeFailed(decided, error);
      }
      return now ? verdict : Promise.resolve(verdict);
    }
    let call;
    try {
      call = s.store.firstUse(binding.nonce, expiresAtMillis);
    } catch (error) {
      return Promise.resolve(storeFailed(decided, error));
    }
    return withTimeout(call, s.nonceStoreTimeoutMs).then((first) => answerOf(decided, first), (error) => storeFailed(decided, error));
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

// The verdict on a store's answer: accepted for its first use, else a replay.
function answerOf({ keyLabel, binding, form, body }, first) {
  return first === true ? accepted(keyLabel, binding.own, !form, body) : refused('REPLAY', keyLabel);
}

function storeFailed({ keyLabel }, error) {
  const verdict = refused('NONCE_STORE', keyLabel);
  storeErrors.set(verdict, error);
  return verdict;
}

/**
 * An acceptance: the app's own pairs (by name in `params`), the body, the key's label. Read-only
 * by contract (not frozen: one is made for every request).
 */
class Acceptance {
  constructor(keyLabel, own, signedInQuery, body) {
    this.accepted = true;
    this.keyLabel = keyLabel;
    const params = Object.create(null);
    for (const pair of own) params[pair.name] = pair.value;
    this.params = params;
    this.pairs = own;
    this.body = body;
    this.signedInQuery = signedInQuery;
  }

  /** The own pairs exactly as sent, joined with "&", when they came in the query; else null. */
  get queryString() {
    return this.signedInQuery && this.pairs.length > 0 ? this.pairs.map((pair) => pair.rawName + '=' + pair.rawValue).join('&') : null;
  }
}

function accepted(keyLabel, own, signedInQuery, body) {
  return new Acceptance(keyLabel, own, signedInQuery, body);
}

// A form body is itself the signed text; any other body must be the one whose hash is bound.
function checkBody(form, body, binding) {
  if (form) return binding.hasBodyHash() ? 'BODY_HASH' : null;
  if (!binding.hasBodyHash()) return body.length === 0 ? null : 'UNSIGNED_BODY';
  return binding.bodyHashMatches(body) ? null : 'BODY_HASH';
}

const EMPTY = Buffer.alloc(0);

function checkArguments(method, target) {
  if (typeof method !== 'string' || typeof target !== 'string') {
    throw new TypeError('check needs the request\'s method and target as strings');
  }
}

function declaredLength(headers) {
  const values = headers.contentLengths;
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
