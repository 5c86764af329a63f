'use strict';
// Well-formed UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing above
// U+10FFFF), over byte strings, and its decoding with U+FFFD for each maximal ill-formed
// subsequence: the replacement the WHATWG Encoding standard prescribes, which TextDecoder
// implements, so every conforming decoder gives the same text.

/**
 * The length of the well-formed sequence at s[at] (at < end) when positive; otherwise minus the
 * length of the maximal ill-formed subsequence there.
 */
function sequenceAt(s, at, end) {
  const lead = s.charCodeAt(at);
  if (lead < 0x80) return 1;
  let length;
  let low = 0x80;
  let high = 0xbf; // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead === 0xe0) low = 0xa0; // no overlong form
    if (lead === 0xed) high = 0x9f; // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead === 0xf0) low = 0x90; // no overlong form
    if (lead === 0xf4) high = 0x8f; // nothing above U+10FFFF
  } else {
    return -1; // a continuation byte, C0, C1 or F5-FF
  }
  for (let k = 1; k < length; ++k) {
    if (at + k >= end) return -k;
    const c = s.charCodeAt(at + k);
    if (c < low || c > high) return -k;
    low = 0x80;
    high = 0xbf;
  }
  return length;
}

/** True when the byte string s[from, to) is well-formed UTF-8. */
function isWellFormed(s, from = 0, to = s.length) {
  for (let at = from; at < to;) {
    if (s.charCodeAt(at) < 0x80) {
      ++at;
      continue;
    }
    const n = sequenceAt(s, at, to);
    if (n < 0) return false;
    at += n;
  }
  return true;
}

const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

/** The byte string s decoded as UTF-8, each maximal ill-formed subsequence as U+FFFD. */
function decode(s) {
  for (let i = 0; i < s.length; ++i) {
    if (s.charCodeAt(i) >= 0x80) return decoder.decode(Buffer.from(s, 'latin1'));
  }
  return s; // ASCII is its own decoding
}

module.exports = { sequenceAt, isWellFormed, decode };
