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

/**
 * Parses the byte string s[0, end) into `spans` ({ starts, equals, order }: for pair i in request
 * order its segment starts at starts[i] and its "=" stands at equals[i]; order lists the pairs in
 * key order) and returns the count of pairs when it is in strict form; NOT_NORMAL_FORM when it is
 * not in normal form, else NOT_STRICT_FORM.
 */
function parse(s, end, spans) {
  const starts = spans.starts;
  const equals = spans.equals;
  starts.length = 0;
  equals.length = 0;
  if (end === 0) {
    spans.order = [];
    return 0;
  }
  let escaped = false; // a key holds "%" or "+"
  let high = false; // a key holds a byte above 0x7F
  let sign = false; // a raw key is SIGN: not strict, but the string may not be normal either
  let count = 0;
  for (let i = 0; ;) {
    const segmentStart = i;
    let c = 0;
    for (; i < end; ++i) {
      c = s.charCodeAt(i);
      if (c === AMPERSAND || c === EQUALS) break;
      if (c >= 0x80) high = true;
      else if (c === 0x25 || c === 0x2b) escaped = true;
    }
    if (i === end || c === AMPERSAND || i === segmentStart) return NOT_NORMAL_FORM; // no "=", or no key
    const equalsAt = i;
    for (++i; i < end; ++i) {
      c = s.charCodeAt(i);
      if (c === AMPERSAND || c === EQUALS) break;
    }
    if (i < end && c === EQUALS) return NOT_NORMAL_FORM; // a second "="
    if (equalsAt - segmentStart === 4 && s.startsWith('SIGN', segmentStart)) sign = true;
    starts[count] = segmentStart;
    equals[count] = equalsAt;
    ++count;
    if (i === end) break;
    ++i; // past the "&"
  }
  if (sign || ((escaped || high) && !keysDecode(s, starts, equals, count, escaped))) return NOT_STRICT_FORM;
  const order = sortByKey(s, starts, equals, count);
  if (order === null) return NOT_STRICT_FORM;
  spans.order = order;
  return count;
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

// The pairs' indices in key order (raw keys as unsigned bytes); null when two raw keys are equal.
function sortByKey(s, starts, equals, count) {
  const keys = new Array(count);
  for (let i = 0; i < count; ++i) keys[i] = s.slice(starts[i], equals[i]);
  const order = new Array(count);
  for (let i = 0; i < count; ++i) order[i] = i;
  if (count <= 24) {
    for (let i = 1; i < count; ++i) {
      const held = order[i];
      const key = keys[held];
      let j = i;
      for (; j > 0 && keys[order[j - 1]] > key; --j) order[j] = order[j - 1];
      order[j] = held;
    }
  } else {
    order.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0));
  }
  for (let k = 1; k < count; ++k) if (keys[order[k - 1]] === keys[order[k]]) return null;
  return order;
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

module.exports = { parse, canonical, NOT_NORMAL_FORM, NOT_STRICT_FORM };
