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
  const absolute = ABSOLUTE_FORM.exec(target);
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
 */
class RawHeaders {
  constructor(rawHeaders) {
    this.byName = new Map();
    if (rawHeaders == null) return;
    if (!Array.isArray(rawHeaders)) throw new TypeError('rawHeaders is an array, as req.rawHeaders');
    const pairs = rawHeaders.length > 0 && Array.isArray(rawHeaders[0]);
    const step = pairs ? 1 : 2;
    for (let i = 0; i < rawHeaders.length; i += step) {
      const name = String(pairs ? rawHeaders[i][0] : rawHeaders[i]).toLowerCase();
      const value = String(pairs ? rawHeaders[i][1] : rawHeaders[i + 1]);
      const values = this.byName.get(name);
      if (values === undefined) this.byName.set(name, [value]);
      else values.push(value);
    }
  }

  /** The values of the header `name` (lower case), as sent; empty when it is absent. */
  values(name) {
    return this.byName.get(name) || NONE;
  }
}

const NONE = Object.freeze([]);

module.exports = { splitTarget, RawHeaders };
