'use strict';
// Whether a raw path or query (as on the request line, a byte string) is in the one spelling that
// every server, proxy and HTTP/2 hop passes on unchanged and dispatches alike, so that the bytes
// that were signed are the bytes that choose the route.
//
// Both allow only the characters RFC 3986 allows there, and write every escape with two
// upper-case hex digits, never for an unreserved character (A-Z a-z 0-9 - . _ ~); every run of
// escapes spells well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF, no
// lone or missing continuation byte). A path also starts with "/", has no empty segment but a
// final one, no "." or ".." segment, no ";" and no escape of "/", "\", "%" or a 0x00 byte.

/** True when `path` is a path in normal form. */
function isNormalPath(path) {
  if (path.length === 0 || path.charCodeAt(0) !== 0x2f) return false;
  let segmentStart = 1;
  for (let i = 1; i <= path.length; ++i) {
    if (i < path.length && path.charCodeAt(i) !== 0x2f) continue;
    const length = i - segmentStart;
    if (length === 0 && i < path.length) return false;
    if (length === 1 && path.charCodeAt(segmentStart) === 0x2e) return false;
    if (length === 2 && path.charCodeAt(segmentStart) === 0x2e && path.charCodeAt(segmentStart + 1) === 0x2e) {
      return false;
    }
    if (!isNormalText(path, segmentStart, i, false)) return false;
    segmentStart = i + 1;
  }
  return true;
}

/** True when `query` is a query in normal form (the empty query is). */
function isNormalQuery(query) {
  return isNormalText(query, 0, query.length, true);
}

// The characters of s[from, to) are allowed in a path segment (or a query), its escapes are in
// normal form, and each run of escapes is well-formed UTF-8 (tracked as the bytes a sequence still
// needs and the range of the next one).
function isNormalText(s, from, to, query) {
  const allowedBit = query ? IN_QUERY : IN_SEGMENT;
  let needed = 0;
  let low = 0x80;
  let high = 0xbf;
  for (let i = from; i < to; ++i) {
    const c = s.charCodeAt(i);
    if (c === 0x25) {
      if (i + 2 >= to) return false;
      const hi = upperHex(s.charCodeAt(i + 1));
      const lo = upperHex(s.charCodeAt(i + 2));
      if (hi < 0 || lo < 0) return false;
      const b = (hi << 4) | lo;
      if (isUnreserved(b)) return false;
      if (!query && (b === 0x2f || b === 0x5c || b === 0x25 || b === 0)) return false;
      i += 2;
      if (needed > 0) {
        if (b < low || b > high) return false;
        --needed;
        low = 0x80;
        high = 0xbf;
      } else if (b >= 0x80) {
        if (b >= 0xc2 && b <= 0xdf) {
          needed = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
          needed = 2;
          if (b === 0xe0) low = 0xa0; // no overlong form
          if (b === 0xed) high = 0x9f; // no surrogate
        } else if (b >= 0xf0 && b <= 0xf4) {
          needed = 3;
          if (b === 0xf0) low = 0x90; // no overlong form
          if (b === 0xf4) high = 0x8f; // nothing above U+10FFFF
        } else {
          return false; // a continuation byte without its lead, C0, C1 or F5-FF
        }
      }
    } else {
      if (needed > 0) return false; // a sequence cut short
      if (c > 0x7f || (ALLOWED[c] & allowedBit) === 0) return false;
    }
  }
  return needed === 0;
}

function isUnreserved(c) {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || (c >= 0x30 && c <= 0x39)
    || c === 0x2d || c === 0x2e || c === 0x5f || c === 0x7e;
}

// The sub-delims, ":" and "@"; a query also allows "/" and "?", and a path segment no ";".
function isAllowed(c, query) {
  switch (c) {
    case 0x21: case 0x24: case 0x26: case 0x27: case 0x28: case 0x29: case 0x2a: case 0x2b: case 0x2c:
    case 0x3d: case 0x3a: case 0x40:
      return true;
    case 0x3b: case 0x2f: case 0x3f:
      return query;
    default:
      return false;
  }
}

// For each ASCII char, whether it may stand unescaped in a path segment and in a query: the
// unreserved characters and those isAllowed admits, looked up once per char.
const IN_SEGMENT = 1;
const IN_QUERY = 2;
const ALLOWED = new Uint8Array(0x80);
for (let c = 0; c < 0x80; ++c) {
  ALLOWED[c] = (isUnreserved(c) || isAllowed(c, false) ? IN_SEGMENT : 0) | (isUnreserved(c) || isAllowed(c, true) ? IN_QUERY : 0);
}

function upperHex(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x41 && c <= 0x46) return c - 0x41 + 10;
  return -1;
}

module.exports = { isNormalPath, isNormalQuery };
