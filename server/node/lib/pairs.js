'use strict';
// The canonical string of any parameter string, as the library makes it: the pairs cut by its
// tokenizer, ordered by its exchange procedure, and joined again. Byte strings throughout.
//
// Tokenizer: segments are the non-empty stretches between "&" bytes, except that an "&" that is
// the string's last byte and follows another "&" (or is the only byte) is itself the last segment
// ("a=1&" has the one segment "a=1", "a=1&&" has "a=1" and "&"). Within a segment the same rule
// holds for "=": its first token is the key, its second the value, and the rest of the segment is
// dropped ("a=b=c" gives "a" and "b"; "=v" gives the key "v"; "a==" gives "a" and "="). A missing
// value is empty. Every byte other than "&" and "=" is ordinary, 0x00 included.
//
// Order: the procedure "for i = 0 .. n-2, for j = i+1 .. n-1, swap pairs i and j when key i >
// key j" (keys as unsigned bytes, a key before every longer key that begins with it). It is not a
// stable sort. Distinct keys end in key order; for a key at positions p1 < ... < pm, its pairs end
// in the order of this queue: start empty; for i = 1 .. m, append the pair at pi, then rotate the
// queue (front to back) ci mod (queue length) times, where ci is the number of pairs with a
// strictly smaller key strictly between pi and p(i+1) (for i = m: between pm and the end). The
// counts come from a Fenwick tree over positions, taking keys in increasing order; the queue is
// kept as a list read cyclically from a head index, every insertion index known in advance, and
// built offline with a second Fenwick tree over free slots, so the whole order costs O(n log n).

const AMPERSAND = 0x26;
const EQUALS = 0x3d;

/** The pairs of s, in the order they stand there: [keyStart, keyEnd, valueStart, valueEnd] spans. */
function parse(s) {
  const n = s.length;
  const keys = [];
  const values = [];
  if (n === 0) return { keys, values };
  const inSegment = (i) => i < n && s.charCodeAt(i) !== AMPERSAND;
  // The token from i (which lies in the segment): past a run of "=", up to the next separator of
  // either kind; or, when the run reaches the segment's last byte, that last "=".
  const token = (i) => {
    while (s.charCodeAt(i) === EQUALS && inSegment(i + 1)) ++i;
    if (s.charCodeAt(i) === EQUALS) return [i, i + 1];
    let k = i;
    for (let c; k < n && (c = s.charCodeAt(k)) !== AMPERSAND && c !== EQUALS;) ++k;
    return [i, k];
  };
  let p = 0;
  for (;;) {
    while (p < n - 1 && s.charCodeAt(p) === AMPERSAND) ++p;
    let key;
    let value = [p, p];
    let end;
    if (s.charCodeAt(p) === AMPERSAND) {
      key = [p, p + 1]; // a run of "&" reaching the last byte: that byte is a segment
      end = n;
    } else {
      key = token(p);
      end = key[1];
      if (end < n && s.charCodeAt(end) === EQUALS) {
        end += 1;
        if (inSegment(end)) {
          value = token(end);
          end = value[1];
          while (inSegment(end)) ++end; // tokens after the value
        }
      }
    }
    keys.push(s.slice(key[0], key[1]));
    values.push(s.slice(value[0], value[1]));
    if (end >= n - 1) break; // the end, or an "&" that is the last byte
    p = end + 1;
  }
  return { keys, values };
}

const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** The indices of the pairs with these keys in the exchange procedure's final order. */
function exchangeOrder(keys) {
  const count = keys.length;
  const order = Array.from({ length: count }, (_, i) => i);
  if (count < 2) return order;
  // A stable sort of the indices by key: equal keys keep increasing positions.
  order.sort((a, b) => compare(keys[a], keys[b]) || a - b);
  let repeats = false;
  for (let k = 1; k < count && !repeats; ++k) repeats = keys[order[k - 1]] === keys[order[k]];
  if (!repeats) return order;

  const smaller = new Int32Array(count + 1); // Fenwick tree over positions
  const mark = (position) => {
    for (let i = position + 1; i <= count; i += i & -i) ++smaller[i];
  };
  const marked = (end) => { // marked positions in [0, end)
    let total = 0;
    for (let i = end; i !== 0; i -= i & -i) total += smaller[i];
    return total;
  };
  const insertAt = new Int32Array(count);
  const list = new Int32Array(count);
  const free = new Int32Array(count + 1); // Fenwick tree over a key's list slots
  // The slot (0-based) that holds the k-th (0-based) free slot of free[1 .. m].
  const kthFree = (m, k) => {
    let pos = 0;
    for (let step = 1 << (31 - Math.clz32(m)); step !== 0; step >>= 1) {
      const next = pos + step;
      if (next <= m && free[next] <= k) {
        pos = next;
        k -= free[next];
      }
    }
    return pos;
  };
  for (let start = 0; start < count;) {
    let end = start + 1;
    while (end < count && keys[order[end]] === keys[order[start]]) ++end;
    const m = end - start;
    if (m >= 2) {
      // The key's own positions are not marked, so the smaller keys strictly between two of them
      // are marked(next) - marked(this); after the last one they are all the smaller keys, which
      // are marked already: `start` of them.
      let head = 0;
      let before = marked(order[start]);
      for (let i = 0; i < m; ++i) {
        const upTo = i + 1 < m ? marked(order[start + i + 1]) : start;
        const gap = upTo - before;
        before = upTo;
        insertAt[i] = head;
        head = (head + 1 + gap) % (i + 1);
      }
      for (let i = 0; i < m; ++i) mark(order[start + i]);
      for (let s = 1; s <= m; ++s) free[s] = s & -s; // all m slots free: a Fenwick tree of ones
      for (let i = m - 1; i >= 0; --i) {
        const slot = kthFree(m, insertAt[i]);
        list[slot] = order[start + i];
        for (let s = slot + 1; s <= m; s += s & -s) --free[s];
      }
      for (let k = 0; k < m; ++k) {
        let at = head + k;
        if (at >= m) at -= m;
        order[start + k] = list[at];
      }
    } else {
      mark(order[start]);
    }
    start = end;
  }
  return order;
}

/** The canonical string of the byte string s: its pairs ordered and joined, without the key. */
function canonical(s) {
  const { keys, values } = parse(s);
  const order = exchangeOrder(keys);
  let out = '';
  for (let k = 0; k < order.length; ++k) {
    const i = order[k];
    out += (k === 0 ? '' : '&') + keys[i] + '=' + values[i];
  }
  return out;
}

module.exports = { parse, exchangeOrder, canonical };
