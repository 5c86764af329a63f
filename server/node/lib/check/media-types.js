'use strict';
// Whether two Content-Type (or Content-Encoding) values say the same thing, as far as a body's
// reading goes: what a server may rewrite (the case of the type, the subtype, parameter names and
// the charset's value, and the spaces around separators) is not compared; every other parameter
// value is, byte for byte, and so are the number and order of the parameters.

/** Java's String.trim(): every char at or below U+0020 off both ends. */
function trim(s) {
  let from = 0;
  let to = s.length;
  while (from < to && s.charCodeAt(from) <= 0x20) ++from;
  while (to > from && s.charCodeAt(to - 1) <= 0x20) --to;
  return from === 0 && to === s.length ? s : s.slice(from, to);
}

const sameIgnoringCase = (a, b) => a.length === b.length && a.toLowerCase() === b.toLowerCase();

/** True when a and b are the same media type with the same parameters. */
function sameMediaType(a, b) {
  const x = a.split(';');
  const y = b.split(';');
  if (x.length !== y.length || !sameIgnoringCase(trim(x[0]), trim(y[0]))) return false;
  for (let i = 1; i < x.length; ++i) {
    const ex = x[i].indexOf('=');
    const ey = y[i].indexOf('=');
    if (ex < 0 || ey < 0) {
      if (trim(x[i]) !== trim(y[i])) return false;
      continue;
    }
    const name = trim(x[i].slice(0, ex));
    if (!sameIgnoringCase(name, trim(y[i].slice(0, ey)))) return false;
    const vx = trim(x[i].slice(ex + 1));
    const vy = trim(y[i].slice(ey + 1));
    if (!(name.toLowerCase() === 'charset' ? sameIgnoringCase(vx, vy) : vx === vy)) return false;
  }
  return true;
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
