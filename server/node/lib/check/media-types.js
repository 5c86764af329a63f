'use strict';
// Whether a request's Content-Type (or Content-Encoding) is the one signed.

/** Java's String.trim(): every char at or below U+0020 off both ends. */
function trim(s) {
  let from = 0;
  let to = s.length;
  while (from < to && s.charCodeAt(from) <= 0x20) ++from;
  while (to > from && s.charCodeAt(to - 1) <= 0x20) --to;
  return from === 0 && to === s.length ? s : s.slice(from, to);
}

const sameIgnoringCase = (a, b) => a.length === b.length && a.toLowerCase() === b.toLowerCase();
const lower = (c) => (c >= 0x41 && c <= 0x5a ? c + 0x20 : c);
const isSpaceOrTab = (c) => c === 0x20 || c === 0x09;

/**
 * True when the request's `header` is the `signed` Content-Type byte for byte, but for ASCII case
 * within the value of the signed type's first charset parameter (its name matched in any case),
 * which servers rewrite (charset=utf-8 handed over as charset=UTF-8). Every other spelling of the
 * same media type is refused, since a parser elsewhere may read it otherwise.
 */
function sameMediaType(signed, header) {
  if (signed.length !== header.length) return false;
  const charset = charsetValue(signed);
  for (let i = 0; i < signed.length; ++i) {
    const a = signed.charCodeAt(i);
    const b = header.charCodeAt(i);
    if (a === b) continue;
    const inCharset = charset !== null && i >= charset[0] && i < charset[1];
    if (!inCharset || lower(a) !== lower(b)) return false;
  }
  return true;
}

// Where the value of the first charset parameter of a media type starts and ends, without the
// spaces and tabs around it; null when it has none.
function charsetValue(type) {
  let at = type.indexOf(';');
  while (at >= 0) {
    const next = type.indexOf(';', at + 1);
    const end = next < 0 ? type.length : next;
    const equals = type.indexOf('=', at + 1);
    if (equals > 0 && equals < end && sameIgnoringCase(trim(type.slice(at + 1, equals)), 'charset')) {
      let from = equals + 1;
      let to = end;
      while (from < to && isSpaceOrTab(type.charCodeAt(from))) ++from;
      while (to > from && isSpaceOrTab(type.charCodeAt(to - 1))) --to;
      return [from, to];
    }
    at = end < type.length ? end : -1;
  }
  return null;
}

/** True when a and b name the same content codings in the same order. */
function sameCodings(a, b) {
  const x = a.split(',');
  const y = b.split(',');
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; ++i) if (!sameIgnoringCase(trim(x[i]), trim(y[i]))) return false;
  return true;
}

module.exports = { sameMediaType, sameCodings, trim };
