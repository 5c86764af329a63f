'use strict';
// The settings of a signature check, read from its options with the Java filter's defaults and
// ranges; a bad option is refused when the check is made, never at a request.

const v8 = require('node:v8');
const { KeyRing } = require('../key-ring');
const { SignatureVerifier } = require('../signature-verifier');
const { InMemoryNonceStore } = require('../nonce/in-memory');

const DEFAULT_WINDOW_SECONDS = 300;
const DEFAULT_CLOCK_SKEW_SECONDS = 60;
const DEFAULT_MAX_BODY_BYTES = 1 << 20;
const MAX_BODY_LIMIT = 2147483631;
const DEFAULT_NONCE_STORE_TIMEOUT_MS = 5000;

const KNOWN = new Set([
  'keyFile', 'keyFiles', 'keyRing', 'retiredKeyFiles', 'nonceStore', 'nonceCapacity', 'windowSeconds',
  'clockSkewSeconds', 'maxBodyBytes', 'maxBufferedBytes', 'hosts', 'requiredHeaders', 'acceptUnboundHost',
  'clock', 'listener', 'nonceStoreTimeoutMs',
]);

// The characters of a host name as the client writes it (lower case): a name or an IPv4 or
// [IPv6] literal, and a port.
const HOST_NAME = /^[a-z0-9\-._~:[\]]+$/;
// An HTTP token in lower case: what a header's name is.
const TOKEN = /^[a-z0-9!#$%&'*+.^_`|~-]+$/;

/** 64 MiB, or a quarter of the heap's limit if that is smaller. */
function defaultMaxBufferedBytes() {
  return Math.min(64 << 20, Math.floor(v8.getHeapStatistics().heap_size_limit / 4));
}

/** The check's settings from `options`; TypeError or RangeError naming the option. */
function readSettings(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('signatureCheck takes an options object');
  for (const name of Object.keys(options)) {
    if (!KNOWN.has(name)) throw new TypeError('unknown option ' + name + ' of the signature check; it reads ' + [...KNOWN].join(', '));
  }
  const verifier = new SignatureVerifier(keyRingOf(options));
  const retired = options.retiredKeyFiles === undefined ? null : retiredVerifier(options.retiredKeyFiles, verifier);
  if (options.nonceStore !== undefined && options.nonceCapacity !== undefined) {
    throw new TypeError('nonceCapacity is for the check\'s own in-memory store, but a nonceStore was given');
  }
  const clock = options.clock === undefined ? Date.now : options.clock;
  if (typeof clock !== 'function') throw new TypeError('clock is a function that returns milliseconds since the epoch');
  const store = options.nonceStore === undefined
    ? new InMemoryNonceStore({ capacity: options.nonceCapacity, clock })
    : options.nonceStore;
  if (store === null || typeof store.firstUse !== 'function') throw new TypeError('nonceStore has a firstUse(nonce, expiresAtMillis) method');
  const listener = options.listener === undefined ? {} : options.listener;
  if (listener === null || typeof listener !== 'object') throw new TypeError('listener is an object with accepted and refused methods');
  return Object.freeze({
    verifier,
    retired,
    store,
    windowSeconds: integer(options, 'windowSeconds', DEFAULT_WINDOW_SECONDS, 1, 86400),
    clockSkewSeconds: integer(options, 'clockSkewSeconds', DEFAULT_CLOCK_SKEW_SECONDS, 0, 86400),
    maxBodyBytes: integer(options, 'maxBodyBytes', DEFAULT_MAX_BODY_BYTES, 0, MAX_BODY_LIMIT),
    maxBufferedBytes: integer(options, 'maxBufferedBytes', defaultMaxBufferedBytes(), 1, Number.MAX_SAFE_INTEGER),
    nonceStoreTimeoutMs: integer(options, 'nonceStoreTimeoutMs', DEFAULT_NONCE_STORE_TIMEOUT_MS, 1, 600000),
    hosts: names(options.hosts, 'hosts', (host) => HOST_NAME.test(host), 'a host or host:port'),
    requiredHeaders: names(options.requiredHeaders, 'requiredHeaders', (name) => TOKEN.test(name), 'a header name'),
    acceptUnboundHost: boolean(options, 'acceptUnboundHost', false),
    clock,
    listener,
  });
}

// The ring of exactly one of keyFile, keyFiles and keyRing.
function keyRingOf(options) {
  const given = ['keyFile', 'keyFiles', 'keyRing'].filter((name) => options[name] !== undefined);
  if (given.length !== 1) {
    throw new TypeError('the signature check takes its keys from exactly one of keyFile, keyFiles and keyRing'
      + (given.length ? '; it was given ' + given.join(' and ') : ''));
  }
  if (options.keyFile !== undefined) return KeyRing.builder().addKeyFile('default', options.keyFile).build();
  if (options.keyFiles !== undefined) return ringOfFiles(options.keyFiles, 'keyFiles');
  const ring = options.keyRing;
  if (ring instanceof KeyRing) return ring;
  if (ring instanceof SignatureVerifier) return ring.keyRing;
  throw new TypeError('keyRing is a KeyRing (or a SignatureVerifier)');
}

// Labelled key files, newest first: [{ label, path }, ...].
function ringOfFiles(files, option) {
  if (!Array.isArray(files) || files.length === 0) {
    throw new TypeError(option + ' is a non-empty array of { label, path }, newest first');
  }
  const ring = KeyRing.builder();
  for (const file of files) {
    if (file === null || typeof file !== 'object' || typeof file.label !== 'string' || file.path === undefined) {
      throw new TypeError(option + ' is a non-empty array of { label, path }, newest first');
    }
    ring.addKeyFile(file.label, file.path);
  }
  return ring.build();
}

// The verifier of the retired keys, none of which may be a key of the ring.
function retiredVerifier(files, verifier) {
  const retired = new SignatureVerifier(ringOfFiles(files, 'retiredKeyFiles'));
  const probe = 'ruxo_probe=1';
  for (const label of retired.keyLabels) {
    const signed = retired.signWith(label, probe);
    if (verifier.verify(signed).ok) {
      throw new RangeError('the retired key labelled ' + label + ' is also a key of the ring; a key is accepted or retired, not both');
    }
  }
  return retired;
}

// Names from an array or a comma- or line-separated string, lower-cased.
function names(value, option, valid, what) {
  if (value === undefined) return Object.freeze([]);
  const list = typeof value === 'string' ? value.split(/[,\n\r]/) : value;
  if (!Array.isArray(list)) throw new TypeError(option + ' is an array of names or a comma-separated string');
  const out = [];
  for (const item of list) {
    if (typeof item !== 'string') throw new TypeError(option + ' holds names (strings)');
    const name = item.trim().toLowerCase();
    if (name === '' && typeof value === 'string') continue;
    if (!valid(name)) throw new RangeError(option + ': ' + JSON.stringify(item) + ' is not ' + what);
    if (!out.includes(name)) out.push(name);
  }
  // An empty list is a mistake of the settings, not a way to say "none".
  if (out.length === 0) throw new RangeError(option + ' names none; give at least one, or leave ' + option + ' out');
  return Object.freeze(out);
}

function integer(options, name, fallback, min, max) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new RangeError(name + ' must be an integer from ' + min + ' to ' + max + ', not ' + value);
  }
  return value;
}

function boolean(options, name, fallback) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw new TypeError(name + ' is true or false');
  return value;
}

module.exports = { readSettings, DEFAULT_WINDOW_SECONDS, DEFAULT_CLOCK_SKEW_SECONDS, DEFAULT_MAX_BODY_BYTES };
