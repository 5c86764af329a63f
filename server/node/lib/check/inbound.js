'use strict';
// A request as it arrived, in the plain values the check reads: the method, the raw request
// target and the raw headers, as Node's HTTP server gives them (req.method, req.url and
// req.rawHeaders: byte strings, repeated headers kept apart).

// The target in absolute form: a scheme, "://", the authority, then the path and query.
const ABSOLUTE_FORM = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/([^/?#]*)/;

/**
 * The parts of a request target: { path, query, authority }. The query is null when the target
 * has no "?"; the authority is that of a target in absolute form, else null.
 */
function splitTarget(target) {
  let authority = null;
  let rest = target;
  // The usual origin form ("/path?query") needs no pattern.
  const absolute = target.charCodeAt(0) === 0x2f ? null : ABSOLUTE_FORM.exec(target);
  if (absolute !== null) {
    authority = absolute[1];
    rest = target.slice(absolute[0].length);
  }
  const question = rest.indexOf('?');
  return question < 0
    ? { path: rest, query: null, authority }
    : { path: rest.slice(0, question), query: rest.slice(question + 1), authority };
}

/**
 * The headers of a request from its raw headers (a flat array of names and values, as
 * req.rawHeaders, or an array of [name, value] pairs): the values of a name, as sent, in order.
 * One pass picks out the headers every check reads (the framing and the host); any other name is
 * looked for when asked, matched without regard to ASCII case.
 */
class RawHeaders {
  constructor(rawHeaders) {
    this.contentTypes = NONE;
    this.contentEncodings = NONE;
    this.hosts = NONE;
    this.contentLengths = NONE;
    this.transferEncodings = NONE;
    if (rawHeaders == null) {
      this.flat = NONE;
      return;
    }
    if (!Array.isArray(rawHeaders)) throw new TypeError('rawHeaders is an array, as req.rawHeaders');
    if (rawHeaders.length > 0 && Array.isArray(rawHeaders[0])) {
      this.flat = [];
      for (const [name, value] of rawHeaders) this.flat.push(String(name), String(value));
    } else {
      this.flat = rawHeaders;
    }
    const flat = this.flat;
    for (let i = 0; i < flat.length; i += 2) {
      const name = flat[i];
      if (typeof name !== 'string') continue;
      switch (name.length) {
        case 4:
          if (sameName(name, 'host')) this.hosts = added(this.hosts, flat[i + 1]);
          break;
        case 12:
          if (sameName(name, 'content-type')) this.contentTypes = added(this.contentTypes, flat[i + 1]);
          break;
        case 14:
          if (sameName(name, 'content-length')) this.contentLengths = added(this.contentLengths, flat[i + 1]);
          break;
        case 16:
          if (sameName(name, 'content-encoding')) this.contentEncodings = added(this.contentEncodings, flat[i + 1]);
          break;
        case 17:
          if (sameName(name, 'transfer-encoding')) this.transferEncodings = added(this.transferEncodings, flat[i + 1]);
          break;
        default:
          break;
      }
    }
  }

  /** The values of the header `name` (lower case), as sent; empty when it is absent. */
  values(name) {
    const flat = this.flat;
    let found = NONE;
    for (let i = 0; i < flat.length; i += 2) {
      if (sameName(flat[i], name)) found = added(found, flat[i + 1]);
    }
    return found;
  }
}

function added(values, value) {
  return values === NONE ? [String(value)] : (values.push(String(value)), values);
}

// True when `raw` is `lower` (lower case) but for ASCII case.
function sameName(raw, lower) {
  if (typeof raw !== 'string' || raw.length !== lower.length) return false;
  for (let i = 0; i < raw.length; ++i) {
    const c = raw.charCodeAt(i);
    if (c !== lower.charCodeAt(i) && (c < 0x41 || c > 0x5a || c + 0x20 !== lower.charCodeAt(i))) return false;
  }
  return true;
}

const NONE = Object.freeze([]);

module.exports = { splitTarget, RawHeaders };
