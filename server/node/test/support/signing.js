'use strict';
// Signed requests made as the app's interceptor makes them: the application's own pairs, then
// the bound pairs, signed by the library's rule (here the verifier's sign()). Tests alter them
// afterwards to show what the check refuses.

const crypto = require('node:crypto');

/** Every UTF-8 byte other than A-Z a-z 0-9 - . _ ~ / as %XX with upper-case hex. */
function boundValue(text) {
  let out = '';
  for (const b of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(b);
    out += /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

const sha256Hex = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

/**
 * A signed request { method, target, headers, body } for raw-http's send(). Options: method,
 * path, own (the app's pairs, encoded), host (the bound host; null binds none), contentType,
 * contentEncoding, body (a Buffer; a form's is the own pairs), form (sign the body), boundHeaders
 * ([name, value] pairs sent and bound), headers (sent, not bound), time (seconds), nonce.
 */
function signedRequest(verifier, {
  method = 'GET', path = '/api/orders', own = '', host = null, contentType, contentEncoding, body = null,
  form = false, boundHeaders = [], headers = [], time = Math.round(Date.now() / 1000),
  nonce = crypto.randomBytes(16).toString('hex'),
} = {}) {
  const bound = ['ruxo_method=' + boundValue(method), 'ruxo_path=' + boundValue(path)];
  if (host !== null) bound.push('ruxo_host=' + boundValue(host));
  if (form || body !== null) bound.push('ruxo_content_type=' + boundValue(contentType || ''));
  if (contentEncoding !== undefined) bound.push('ruxo_content_encoding=' + boundValue(contentEncoding));
  if (boundHeaders.length > 0) {
    bound.push('ruxo_headers=' + boundValue(boundHeaders.map(([name]) => name.toLowerCase()).join(',')));
    bound.push('ruxo_headers_sha256=' + sha256Hex(Buffer.from(
      boundHeaders.map(([name, value]) => name.toLowerCase() + ':' + value.trim() + '\n').join(''), 'latin1')));
  }
  if (!form && body !== null) bound.push('ruxo_body_sha256=' + sha256Hex(body));
  bound.push('ruxo_time=' + time, 'ruxo_nonce=' + nonce);
  const text = verifier.sign((own ? own + '&' : '') + bound.join('&'));
  const sent = [...headers, ...boundHeaders];
  if (contentType !== undefined) sent.push(['Content-Type', contentType]);
  if (contentEncoding !== undefined) sent.push(['Content-Encoding', contentEncoding]);
  return form
    ? { method, target: path, headers: sent, body: Buffer.from(text, 'latin1'), nonce, text }
    : { method, target: path + '?' + text, headers: sent, body, nonce, text };
}

module.exports = { signedRequest, boundValue, sha256Hex };
