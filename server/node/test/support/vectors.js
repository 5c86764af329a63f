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

/**
 * The HTTP vectors as requests for raw-http's send(), with their server time in milliseconds and
 * what the check must answer.
 */
function httpRequests() {
  return rows('http-vectors.tsv').map((row) => {
    const headers = [];
    if (row.content_type !== '-') headers.push(['Content-Type', row.content_type]);
    if (row.content_encoding !== '-') headers.push(['Content-Encoding', row.content_encoding]);
    if (row.host !== undefined && row.host !== '-' && row.host !== '') headers.push(['Host', row.host]);
    const body = bytes(row.body_hex);
    return {
      row,
      nowMillis: Number(row.server_time) * 1000,
      request: {
        method: row.method,
        target: row.path + (row.query_hex === '-' ? '' : '?' + bytes(row.query_hex).toString('latin1')),
        headers,
        body: body.length > 0 || ['POST', 'PUT', 'PATCH'].includes(row.method) ? body : null,
      },
    };
  });
}

module.exports = { rows, bytes, httpRequests };
