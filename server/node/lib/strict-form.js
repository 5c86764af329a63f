'use strict';
// The strict form of a parameter string: the shape in which no other string with the same
// signature is read differently by a parser that splits at "&" and the first "=", decodes keys
// and values by form rules and reads them as UTF-8, whether it takes a key's first value, its
// last, or all of them.
//
// A string is in strict form when it is the empty string, or when:
//  1. it is in normal form: "&"-separated segments, each non-empty, each holding exactly one "="
//     with a non-empty key before it (so the tokenizer drops nothing, and the canonical string
//     holds exactly the request's pairs);
//  2. every key decodes: each "%" in it starts a well-formed escape, and the decoded bytes ("+"
//     read as a space) are well-formed UTF-8;
//  3. no two keys decode to the same bytes;
//  4. no key decodes to "SIGN", the name of the signature's own pair.
// Values are not restricted: their bytes are signed exactly, whatever they spell.
//
// Keys are then distinct, so the exchange procedure leaves the pairs in plain key order, and the
// canonical string is the same segments sorted by key.

const FormDecoding = require('./form-decoding');
const Utf8 = require('./utf8');

const NOT_NORMAL_FORM = -1;
const NOT_STRICT_FORM = -2;
const AMPERSAND = 0x26;
const EQUALS = 0x3d;

const HIGH_BYTE = /[\u0080-\u00ff]/g;
const ANY_HIGH_BYTE = /[\u0080-\u00ff]/;

/**
 * Parses the byte string s[0, end) into `spans` (a scratch of spans(): for pair i in request
 * order its segment starts at starts[i] and its "=" stands at equals[i]; order lists the pairs in
 * key order) and returns the count of pairs when it is in strict form; NOT_NORMAL_FORM when it is
 * not in normal form, else NOT_STRICT_FORM. The separators are found with indexOf, and each key
 * is looked at for "%", "+" and bytes above 0x7F only when the string holds one before `end`.
 */
function parse(s, end, spans) {
  const starts = spans.starts;
  const equals = spans.equals;
  if (end === 0) return 0;
  // The next "%", "+" and high byte at or after the current segment (end when none before it).
  let percent = nextOf(s, '%', 0, end);
  let plus = nextOf(s, '+', 0, end);
  // Most requests are ASCII: the search for high bytes runs only when there is one.
  let high = ANY_HIGH_BYTE.test(s) ? nextHigh(s, 0, end) : end;
  let escaped = false; // a key holds "%" or "+"
  let highInKey = false; // a key holds a byte above 0x7F
  let sign = false; // a raw key is SIGN: not strict, but the string may not be normal either
  let count = 0;
  let equalsAt = nextOf(s, '=', 0, end);
  for (let segmentStart = 0; ;) {
    let segmentEnd = s.indexOf('&', segmentStart);
    if (segmentEnd < 0 || segmentEnd > end) segmentEnd = end;
    // Exactly one "=" in the segment, after a non-empty key.
    if (equalsAt >= segmentEnd || equalsAt === segmentStart) return NOT_NORMAL_FORM;
    const nextEquals = nextOf(s, '=', equalsAt + 1, end);
    if (nextEquals < segmentEnd) return NOT_NORMAL_FORM;
    while (percent < segmentStart) percent = nextOf(s, '%', percent + 1, end);
    while (plus < segmentStart) plus = nextOf(s, '+', plus + 1, end);
    while (high < segmentStart) high = nextHigh(s, segmentStart, end);
    if (percent < equalsAt || plus < equalsAt) escaped = true;
    if (high < equalsAt) highInKey = true;
    if (equalsAt - segmentStart === 4 && s.startsWith('SIGN', segmentStart)) sign = true;
    starts[count] = segmentStart;
    equals[count] = equalsAt;
    ++count;
    if (segmentEnd === end) break;
    segmentStart = segmentEnd + 1;
    equalsAt = nextEquals;
  }
  // Keys without "%", "+" or high bytes are their own decoding: the pairs need not decode them.
  spans.plainKeys = !(escaped || highInKey);
  if (sign || ((escaped || highInKey) && !keysDecode(s, starts, equals, count, escaped))) return NOT_STRICT_FORM;
  return sortByKey(s, spans, count) ? count : NOT_STRICT_FORM;
}

// The first `c` in s[from, end), or end.
function nextOf(s, c, from, end) {
  const at = s.indexOf(c, from);
  return at < 0 || at > end ? end : at;
}

// The first byte above 0x7F in s[from, end), or end; HIGH_BYTE's lastIndex is the search's.
function nextHigh(s, from, end) {
  HIGH_BYTE.lastIndex = from;
  const found = HIGH_BYTE.exec(s);
  return found === null || found.index > end ? end : found.index;
}

// Whether every key decodes to well-formed UTF-8, and the decoded keys are distinct and none of
// them is SIGN. Raw keys are compared by the sort.
function keysDecode(s, starts, equals, count, escaped) {
  const decodedKeys = escaped ? new Set() : null;
  for (let i = 0; i < count; ++i) {
    const from = starts[i];
    const to = equals[i];
    if (!(escaped && FormDecoding.isEncoded(s, from, to))) {
      // Decoded, the key is its own bytes (a raw SIGN was refused by the parse).
      if (!Utf8.isWellFormed(s, from, to)) return false;
      if (decodedKeys !== null) {
        const key = s.slice(from, to);
        if (decodedKeys.has(key)) return false;
        decodedKeys.add(key);
      }
      continue;
    }
    const key = FormDecoding.decodeStrictly(s, from, to);
    if (key === null || !Utf8.isWellFormed(key) || key === 'SIGN' || decodedKeys.has(key)) return false;
    decodedKeys.add(key);
  }
  return true;
}

const INDEX_RANGE = 1 << 21;

// The pairs' indices in key order (raw keys as unsigned bytes) in spans.order; false when two raw
// keys are equal. Up to 24 pairs, an insertion sort by a number made of each key's first 6 bytes
// (a shorter key padded with zeros, below any longer key's); beyond, a native sort of numbers
// that hold the 4 bytes after the start every key shares and the pair's index. Only keys whose
// numbers tie are compared whole.
function sortByKey(s, spans, count) {
  const { starts, equals, prefixes, order } = spans;
  if (count <= 24 || count > INDEX_RANGE) {
    for (let i = 0; i < count; ++i) {
      prefixes[i] = prefixOf(s, starts[i], equals[i], 6);
      order[i] = i;
    }
    if (count <= 24) {
      for (let i = 1; i < count; ++i) {
        const held = order[i];
        let j = i;
        for (; j > 0 && compareAt(s, spans, order[j - 1], held) > 0; --j) order[j] = order[j - 1];
        order[j] = held;
      }
    } else {
      order.length = count; // filled up to count just above: the stale rest of a larger request goes
      order.sort((a, b) => compareAt(s, spans, a, b));
    }
  } else {
    const shared = sharedStart(s, starts, equals, count);
    // Up to 256 pairs a plain array, reused (a typed array costs more to make than to sort at
    // these sizes); beyond, a typed array, which sorts natively without calling a comparator.
    const packed = count > 256 ? new Float64Array(count) : spans.packed;
    for (let i = 0; i < count; ++i) packed[i] = prefixOf(s, starts[i] + shared, equals[i], 4) * INDEX_RANGE + i;
    if (count > 256) {
      packed.sort();
    } else {
      packed.length = count;
      packed.sort(byNumber);
    }
    for (let k = 0; k < count; ++k) {
      const prefix = Math.floor(packed[k] / INDEX_RANGE); // exact: a power of two
      const i = (packed[k] - prefix * INDEX_RANGE) | 0;
      order[k] = i;
      prefixes[i] = prefix;
    }
    // Runs whose numbers tie, in order by the whole key.
    for (let k = 1; k < count; ++k) {
      const held = order[k];
      let j = k;
      for (; j > 0 && prefixes[order[j - 1]] === prefixes[held] && compareAt(s, spans, order[j - 1], held) > 0; --j) {
        order[j] = order[j - 1];
      }
      order[j] = held;
    }
  }
  for (let k = 1; k < count; ++k) if (compareAt(s, spans, order[k - 1], order[k]) === 0) return false;
  return true;
}

const byNumber = (a, b) => a - b;

// The first n bytes of s[from, to) as a number, padded with zero bytes.
function prefixOf(s, from, to, n) {
  let prefix = 0;
  for (let k = 0; k < n; ++k) prefix = prefix * 256 + (from + k < to ? s.charCodeAt(from + k) : 0);
  return prefix;
}

// How many bytes every key shares at its start.
function sharedStart(s, starts, equals, count) {
  let shared = equals[0] - starts[0];
  for (let i = 1; i < count && shared > 0; ++i) {
    const n = Math.min(shared, equals[i] - starts[i]);
    let same = 0;
    while (same < n && s.charCodeAt(starts[0] + same) === s.charCodeAt(starts[i] + same)) ++same;
    shared = same;
  }
  return shared;
}

// Pair a's key against pair b's: by their numbers, then whole.
function compareAt(s, spans, a, b) {
  const d = spans.prefixes[a] - spans.prefixes[b];
  return d !== 0 ? d : compareKeys(s, spans.starts[a], spans.equals[a], spans.starts[b], spans.equals[b]);
}

// s[a, aEnd) against s[b, bEnd) as unsigned bytes, a key before every longer key it begins.
function compareKeys(s, a, aEnd, b, bEnd) {
  const n = Math.min(aEnd - a, bEnd - b);
  for (let k = 0; k < n; ++k) {
    const d = s.charCodeAt(a + k) - s.charCodeAt(b + k);
    if (d !== 0) return d;
  }
  return (aEnd - a) - (bEnd - b);
}

/**
 * The canonical string of a parsed string s[0, end): its segments in key order, or s[0, end)
 * itself when they stand in that order already.
 */
function canonical(s, end, spans, count) {
  const { starts, order } = spans;
  let inOrder = true;
  for (let k = 0; k < count && inOrder; ++k) inOrder = order[k] === k;
  if (inOrder) return end === s.length ? s : s.slice(0, end);
  let out = '';
  for (let k = 0; k < count; ++k) {
    const i = order[k];
    out += (k === 0 ? '' : '&') + s.slice(starts[i], i + 1 < count ? starts[i + 1] - 1 : end);
  }
  return out;
}

/** A scratch for parse(), reused call after call (the arrays grow to the largest request's pairs). */
function spans() {
  return { starts: [], equals: [], order: [], prefixes: [], packed: [], plainKeys: true };
}

module.exports = { parse, canonical, spans, NOT_NORMAL_FORM, NOT_STRICT_FORM };
