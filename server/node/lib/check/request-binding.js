'use strict';
// The signed pairs of a request split into the bound ones and the application's own.
//
// The bound pairs and their formats, read from the decoded values:
//  - ruxo_method: the request method, byte for byte;
//  - ruxo_path: the request's path as sent (before any decoding), byte for byte;
//  - ruxo_host: the host (and the port, when not the scheme's default) the request was signed
//    for, lower case;
//  - ruxo_content_type: optional (a request with a body); the Content-Type header, or empty for a
//    body sent without one (compared as MediaTypes says);
//  - ruxo_content_encoding: optional; the Content-Encoding header;
//  - ruxo_headers and ruxo_headers_sha256: optional, both or neither; the lower-case names of
//    the bound headers joined by "," (each an HTTP token, distinct), and the SHA-256 (64
//    lower-case hex digits) of "name:value\n" for each in order;
//  - ruxo_time: whole seconds since the epoch, decimal digits without a leading zero (at most 12);
//  - ruxo_nonce: 32 lower-case hex digits;
//  - ruxo_body_sha256: optional; the SHA-256 of the body as 64 lower-case hex digits.
// The names a time refusal's proof uses (ruxo_server_time, ruxo_window, ruxo_clock_skew) never
// stand in a request. Every other pair is the application's own.

const crypto = require('node:crypto');
const { isAscii, isLowerHex } = require('../bytes');
const MediaTypes = require('./media-types');

const METHOD = 'ruxo_method';
const PATH = 'ruxo_path';
const HOST = 'ruxo_host';
const TIME = 'ruxo_time';
const NONCE = 'ruxo_nonce';
const BODY_SHA256 = 'ruxo_body_sha256';
const CONTENT_TYPE = 'ruxo_content_type';
const CONTENT_ENCODING = 'ruxo_content_encoding';
const HEADERS = 'ruxo_headers';
const HEADERS_SHA256 = 'ruxo_headers_sha256';
const SERVER_TIME = 'ruxo_server_time';
const WINDOW = 'ruxo_window';
const CLOCK_SKEW = 'ruxo_clock_skew';

// An HTTP token (RFC 9110) in lower case: what a bound header's name must be.
const LOWER_TOKEN = /^[a-z0-9!#$%&'*+.^_`|~-]+$/;

class RequestBinding {
  /**
   * The binding of verified pairs (keys are distinct), or null when a bound pair is missing or
   * not in its format.
   */
  static of(pairs) {
    let method = null;
    let path = null;
    let host = null;
    let time = null;
    let nonce = null;
    let bodySha256 = null;
    let contentType = null;
    let contentEncoding = null;
    let headers = null;
    let headersSha256 = null;
    const own = [];
    for (const pair of pairs) {
      // Only a name that starts like a bound one, or holds an escape, can decode to one.
      if (!pair.mayBeNamed('ruxo')) {
        own.push(pair);
        continue;
      }
      switch (pair.name) {
        case METHOD: method = pair.decodedValue(); break;
        case PATH: path = pair.decodedValue(); break;
        case HOST: host = pair.decodedValue(); break;
        case TIME: time = pair.value; break;
        case NONCE: nonce = pair.value; break;
        case BODY_SHA256:
          if (!isLowerHex(pair.value, 64)) return null;
          bodySha256 = pair.value;
          break;
        case CONTENT_TYPE: contentType = pair.decodedValue(); break;
        case CONTENT_ENCODING: contentEncoding = pair.decodedValue(); break;
        case HEADERS: headers = pair.decodedValue(); break;
        case HEADERS_SHA256: headersSha256 = pair.value; break;
        case SERVER_TIME:
        case WINDOW:
        case CLOCK_SKEW:
          return null;
        default: own.push(pair);
      }
    }
    if (method === null || path === null || time === null || nonce === null) return null;
    if (!isLowerHex(nonce, 32) || !isEpochSeconds(time)) return null;
    let headerNames = null;
    if (headers !== null || headersSha256 !== null) {
      if (headers === null || headersSha256 === null || !isLowerHex(headersSha256, 64)) return null;
      headerNames = headers.split(',');
      if (!headerNames.every((name) => LOWER_TOKEN.test(name)) || new Set(headerNames).size !== headerNames.length) {
        return null;
      }
    }
    return new RequestBinding(method, path, host, Number(time) * 1000, nonce, bodySha256, contentType,
      contentEncoding, headerNames, headersSha256, own);
  }

  constructor(method, path, host, timeMillis, nonce, bodySha256, contentType, contentEncoding, headerNames, headersSha256, own) {
    this.method = method;
    this.path = path;
    this.host = host;
    this.timeMillis = timeMillis;
    this.nonce = nonce;
    this.bodySha256 = bodySha256;
    this.contentType = contentType;
    this.contentEncoding = contentEncoding;
    this.headerNames = headerNames;
    this.headersSha256 = headersSha256;
    this.own = own;
  }

  /** True when the bound method is the request's method, byte for byte. */
  methodIs(requestMethod) {
    return sameAscii(this.method, requestMethod);
  }

  /** True when the bound path is the request's path (as sent), byte for byte. */
  pathIs(requestPath) {
    return sameAscii(this.path, requestPath);
  }

  /** True when a host is bound. */
  hasHost() {
    return this.host !== null;
  }

  /** True when the bound host is one of `names` (lower case), exactly. */
  hostIsOneOf(names) {
    return this.host !== null && names.includes(this.host);
  }

  /** True when the bound host is `name` (lower case), exactly. */
  hostIs(name) {
    return this.host !== null && this.host === name;
  }

  /**
   * True when the request's Content-Type header (null when none) is the bound one; an empty
   * bound value, or none, stands for no header.
   */
  contentTypeIs(header) {
    if (this.contentType === null || this.contentType.length === 0) return header === null;
    return header !== null && isAscii(header) && MediaTypes.sameMediaType(this.contentType, header);
  }

  /** True when the request's Content-Encoding header (null when none) is the bound one. */
  contentEncodingIs(header) {
    if (this.contentEncoding === null) return header === null;
    return header !== null && isAscii(header) && MediaTypes.sameCodings(this.contentEncoding, header);
  }

  /** True when every one of `names` (lower case) is among the bound headers. */
  bindsHeaders(names) {
    if (names.length === 0) return true;
    return this.headerNames !== null && names.every((name) => this.headerNames.includes(name));
  }

  /**
   * True when no header is bound, or each bound header is present exactly once among `headers`
   * (RawHeaders) and their hash is the bound one, compared in constant time.
   */
  boundHeadersMatch(headers) {
    if (this.headerNames === null) return true;
    const hash = crypto.createHash('sha256');
    for (const name of this.headerNames) {
      const values = headers.values(name);
      if (values.length !== 1) return false;
      hash.update(name + ':' + trimSpacesAndTabs(values[0]) + '\n', 'latin1');
    }
    return crypto.timingSafeEqual(hash.digest(), Buffer.from(this.headersSha256, 'hex'));
  }

  /** True when a body hash is bound. */
  hasBodyHash() {
    return this.bodySha256 !== null;
  }

  /** True when the bound body hash is that of `body` (a Buffer), compared in constant time. */
  bodyHashMatches(body) {
    return this.bodySha256 !== null
      && crypto.timingSafeEqual(crypto.createHash('sha256').update(body).digest(), Buffer.from(this.bodySha256, 'hex'));
  }
}

// True when the byte string b and the request's s are the same ASCII.
function sameAscii(b, s) {
  return typeof s === 'string' && b === s && isAscii(s);
}

function isEpochSeconds(s) {
  if (s.length === 0 || s.length > 12 || (s.charCodeAt(0) === 0x30 && s.length > 1)) return false;
  for (let i = 0; i < s.length; ++i) {
    const c = s.charCodeAt(i);
    if (c < 0x30 || c > 0x39) return false;
  }
  return true;
}

function trimSpacesAndTabs(s) {
  let from = 0;
  let to = s.length;
  while (from < to && (s.charCodeAt(from) === 0x20 || s.charCodeAt(from) === 0x09)) ++from;
  while (to > from && (s.charCodeAt(to - 1) === 0x20 || s.charCodeAt(to - 1) === 0x09)) --to;
  return s.slice(from, to);
}

module.exports = {
  RequestBinding, NONCE, SERVER_TIME, WINDOW, CLOCK_SKEW,
};
