'use strict';

const crypto = require('node:crypto');

/** The key a shared store keeps for a nonce: the SHA-256 of its UTF-8 bytes. */
function nonceKey(nonce) {
  if (typeof nonce !== 'string') throw new TypeError('a nonce is a string');
  return crypto.createHash('sha256').update(nonce, 'utf8').digest();
}

module.exports = { nonceKey };
