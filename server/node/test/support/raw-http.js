'use strict';
// Requests written byte for byte on a socket, so that a test sends exactly the request line,
// headers and body it means (a client library would normalise them), and the answers read back.

const net = require('node:net');

/**
 * Sends one request and resolves to { status, headers, body }: headers maps each lower-case name
 * to its values. `target` and header values are byte strings; `body` a Buffer or byte string.
 */
function send(port, { method = 'GET', target, headers = [], body = null, host = '127.0.0.1:' + port }) {
  const bytes = body === null ? null : Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
  let head = method + ' ' + target + ' HTTP/1.1\r\n';
  const lines = host === null ? [] : [['Host', host]];
  lines.push(...headers);
  if (bytes !== null && !lines.some(([name]) => name.toLowerCase() === 'content-length' || name.toLowerCase() === 'transfer-encoding')) {
    lines.push(['Content-Length', String(bytes.length)]);
  }
  lines.push(['Connection', 'close']);
  for (const [name, value] of lines) head += name + ': ' + value + '\r\n';
  head += '\r\n';
  return exchange(port, Buffer.concat([Buffer.from(head, 'latin1'), bytes || Buffer.alloc(0)]));
}

/** Writes `request` as it is and parses the answer. */
function exchange(port, request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.setTimeout(10000, () => socket.destroy(new Error('no answer within 10 s')));
    socket.on('data', (chunk) => chunks.push(chunk));
    const settle = (e) => {
      try {
        resolve(parse(Buffer.concat(chunks)));
      } catch (notWhole) {
        reject(e || notWhole);
      }
    };
    socket.on('error', settle);
    socket.on('end', () => settle(null));
    // Written, not ended: a server may take a half-closed connection for an aborted request.
    socket.write(request);
  });
}

function parse(answer) {
  const end = answer.indexOf('\r\n\r\n');
  if (end < 0) throw new Error('no whole answer: ' + JSON.stringify(answer.toString('latin1')));
  const lines = answer.subarray(0, end).toString('latin1').split('\r\n');
  const status = Number(lines[0].split(' ')[1]);
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).toLowerCase();
    (headers[name] = headers[name] || []).push(line.slice(colon + 1).trim());
  }
  let body = answer.subarray(end + 4);
  if (headers['content-length']) body = body.subarray(0, Number(headers['content-length'][0]));
  return { status, headers, body, text: body.toString('latin1') };
}

module.exports = { send, exchange };
