'use strict';
// The published vectors (vectors/*.tsv), read as their README says: hex fields decoded to bytes.

const fs = require('node:fs');
const path = require('node:path');
const { VECTORS } = require('./env');

function rows(file) {
  const lines = fs.readFileSync(path.join(VECTORS, file), 'latin1').split('\n').filter((line) => line !== '');
  const header = lines[0].split('\t');
  return lines.slice(1).map((line) => {
    const fields = line.split('\t');
    return Object.fromEntries(header.map((name, i) => [name, fields[i] === undefined ? '' : fields[i]]));
  });
}

const bytes = (hex) => Buffer.from(hex, 'hex');

// A header field of the file: "-" for none, "hex:" and the bytes of a value with other bytes.
const field = (value) => (value === '-' ? null : value.startsWith('hex:') ? bytes(value.slice(4)).toString('latin1') : value);

/**
 * The HTTP vectors as requests for raw-http's send() (the header lines as the row gives them, Host
 * among them), with their server time in milliseconds, the row's settings as the check's options
 * (the file's, then the row's own), and what the check must answer.
 */
function httpRequests() {
  return rows('http-vectors.tsv').map((row) => {
    const headers = bytes(row.headers_hex || '').toString('latin1').split('\r\n').filter((line) => line !== '')
      .map((line) => [line.slice(0, line.indexOf(': ')), line.slice(line.indexOf(': ') + 2)]);
    if (field(row.content_type) !== null) headers.push(['Content-Type', field(row.content_type)]);
    if (field(row.content_encoding) !== null) headers.push(['Content-Encoding', field(row.content_encoding)]);
    const body = bytes(row.body_hex);
    return {
      row,
      nowMillis: Number(row.server_time) * 1000,
      settings: settingsOf(row.settings || ''),
      request: {
        method: row.method,
        target: row.path + (row.query_hex === '-' ? '' : '?' + bytes(row.query_hex).toString('latin1')),
        headers,
        host: null,
        body: body.length > 0 || ['POST', 'PUT', 'PATCH'].includes(row.method) ? body : null,
      },
    };
  });
}

// The check's options for a row's settings: the file's (hosts api.example.com), then the row's.
function settingsOf(text) {
  const given = Object.fromEntries(text.split(';').filter((p) => p !== '').map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]));
  const options = { hosts: 'api.example.com' };
  for (const [name, value] of Object.entries(given)) {
    if (name === 'hosts') options.hosts = value;
    else if (name === 'acceptUnboundHost') options.acceptUnboundHost = value === 'true';
    else if (name === 'requiredHeaders') options.requiredHeaders = value;
    else if (name === 'retiredKeyFiles') options.retiredKeyFiles = value.split(',').map((file) => ({ label: file, path: path.join(VECTORS, file) }));
    else throw new Error('a setting the vectors README does not name: ' + name);
  }
  if (options.hosts === '') delete options.hosts; // none: the request's own authority
  return options;
}

module.exports = { rows, bytes, httpRequests };
