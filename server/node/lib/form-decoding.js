'use strict';
// The decoding that form and query parsers apply to a key or a value, over byte strings: "+" is
// a space, "%" and two hex digits (either case) are the byte they spell, and every other byte
// stands for itself. The decoded bytes are then read as UTF-8.

const { hexValue } = require('./bytes');

/** True when s[from, to) holds a "+" or a "%": when its decoding differs from its bytes. */
function isEncoded(s, from, to) {
  for (let i = from; i < to; ++i) {
    const c = s.charCodeAt(i);
    if (c === 0x2b || c === 0x25) return true;
  }
  return false;
}

/**
 * The decoding of s[from, to) as a byte string when every "%" in it starts a well-formed escape;
 * null when one does not ("%", "%4", "%zz").
 */
function decodeStrictly(s, from, to) {
  return decode(s, from, to, true);
}

/**
 * The decoding of s[from, to) as a byte string, where a "%" that does not start a well-formed
 * escape stands for itself, as lenient parsers read it.
 */
function decodeLeniently(s, from, to) {
  return decode(s, from, to, false);
}

function decode(s, from, to, strictly) {
  if (!isEncoded(s, from, to)) return s.slice(from, to);
  let out = '';
  let plainFrom = from;
  for (let i = from; i < to; ++i) {
    const c = s.charCodeAt(i);
    if (c === 0x2b) {
      out += s.slice(plainFrom, i) + ' ';
      plainFrom = i + 1;
    } else if (c === 0x25) {
      const high = i + 2 < to ? hexValue(s.charCodeAt(i + 1)) : -1;
      const low = i + 2 < to ? hexValue(s.charCodeAt(i + 2)) : -1;
      if (high < 0 || low < 0) {
        if (strictly) return null;
        continue; // the "%" stands for itself
      }
      out += s.slice(plainFrom, i) + String.fromCharCode((high << 4) | low);
      i += 2;
      plainFrom = i + 1;
    }
  }
  return out + s.slice(plainFrom, to);
}

module.exports = { isEncoded, decodeStrictly, decodeLeniently };
