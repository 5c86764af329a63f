'use strict';
// Reads a request's whole body into memory, up to a limit and within a budget shared by every
// request, before anything parses it; and leaves it in the request for whoever reads it next.

/**
 * One budget for the bytes that all requests buffer at once. Bytes are reserved as they arrive,
 * never from a declared length, and released once the request's verdict is made.
 */
class BufferBudget {
  constructor(maxBytes) {
    this.maxBytes = maxBytes;
    this.usedBytes = 0;
  }

  /** Reserves n bytes; false (nothing reserved) when that would pass the budget. */
  reserve(n) {
    if (this.usedBytes + n > this.maxBytes) return false;
    this.usedBytes += n;
    return true;
  }

  release(n) {
    this.usedBytes -= n;
  }
}

/**
 * The body: { bytes, reserved } when it was read in full (reserved: the bytes taken from the
 * budget, to release), or { refusal } when it was not: BODY_TOO_LARGE (declared or found longer
 * than `limit`; no more is read), BUFFERS_FULL (the budget ran out), BODY_UNREADABLE (the stream
 * failed or closed before its end).
 *
 * `body` is absent, a Buffer, or a readable stream. A stream that is a Node request
 * (IncomingMessage, or any stream with its `complete` flag) is read without ending it: its bytes
 * are put back (unshift) the moment the last one is read, so that a body parser after the check
 * reads the same body again; one whose framing says it has none (`framed` false, or a declared
 * length of 0) is not touched. Any other stream is read to its end.
 */
function readBody(body, declared, limit, budget, framed = true) {
  if (declared > limit) return Promise.resolve({ refusal: 'BODY_TOO_LARGE' });
  if (body == null) return Promise.resolve({ bytes: EMPTY, reserved: 0 });
  if (body instanceof Uint8Array) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body.buffer, body.byteOffset, body.byteLength);
    return Promise.resolve(bytes.length > limit ? { refusal: 'BODY_TOO_LARGE' } : { bytes, reserved: 0 });
  }
  if (typeof body.read !== 'function' || typeof body.on !== 'function') {
    return Promise.reject(new TypeError('the body is a Buffer or a readable stream'));
  }
  if (!('complete' in body)) return readToEnd(body, limit, budget);
  // A request whose framing says it has no body (no Content-Length above 0, no Transfer-Encoding)
  // is left untouched.
  if (!framed || declared === 0) return Promise.resolve({ bytes: EMPTY, reserved: 0 });
  return readMessage(body, limit, budget);
}

const EMPTY = Buffer.alloc(0);

// The chunks of one body as they arrive, each counted against the body's limit and taken from the
// budget before it is kept.
class Collected {
  constructor(limit, budget) {
    this.limit = limit;
    this.budget = budget;
    this.chunks = [];
    this.length = 0;
  }

  // Keeps the chunk; or, when it would pass the limit or the budget, keeps nothing and answers the
  // refusal's name.
  add(chunk) {
    if (this.length + chunk.length > this.limit) return 'BODY_TOO_LARGE';
    if (!this.budget.reserve(chunk.length)) return 'BUFFERS_FULL';
    this.chunks.push(chunk);
    this.length += chunk.length;
    return undefined;
  }

  // Gives back to the budget what the kept chunks took.
  release() {
    this.budget.release(this.length);
  }

  bytes() {
    return this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks, this.length);
  }
}

// A Node request: read with read() while its 'readable' events come, until it is complete.
function readMessage(message, limit, budget) {
  // Complete with nothing buffered: an empty body, or one that something before read. Leave it
  // as it is, for its next reader.
  if (message.complete && message.readableLength === 0) return Promise.resolve({ bytes: EMPTY, reserved: 0 });
  if (message.readableEnded || message.destroyed) return Promise.resolve({ bytes: EMPTY, reserved: 0 });
  return new Promise((resolve) => {
    const body = new Collected(limit, budget);
    let done = false;
    const finish = (result) => {
      done = true;
      message.removeListener('readable', take);
      message.removeListener('error', failed);
      message.removeListener('close', closed);
      if (result.refusal !== undefined) {
        body.release();
        resolve(result);
        return;
      }
      const bytes = body.bytes();
      // Put back at once, before the end that the last read() scheduled can be emitted.
      if (body.length > 0) message.unshift(bytes);
      resolve({ bytes, reserved: body.length });
    };
    function take() {
      if (done) return;
      // read() only while bytes are buffered: reading past the end would end the stream.
      while (message.readableLength > 0) {
        const chunk = message.read();
        if (chunk === null) break;
        const refusal = body.add(chunk);
        if (refusal !== undefined) return finish({ refusal });
      }
      if (message.complete) finish({});
    }
    function failed() {
      if (!done) finish({ refusal: 'BODY_UNREADABLE' });
    }
    function closed() {
      take();
      if (!done) finish({ refusal: 'BODY_UNREADABLE' });
    }
    // A read of nothing first, so that the 'readable' listener schedules no read of its own: that
    // one, coming after the end, would end the stream for its next reader.
    message.read(0);
    message.on('readable', take);
    message.on('error', failed);
    message.on('close', closed);
    take();
  });
}

// Any other stream: its 'data' until 'end'.
function readToEnd(stream, limit, budget) {
  return new Promise((resolve) => {
    const body = new Collected(limit, budget);
    let done = false;
    const finish = (result) => {
      done = true;
      stream.removeListener('data', data);
      stream.removeListener('end', ended);
      stream.removeListener('error', failed);
      if (result.refusal !== undefined) {
        body.release();
        stream.pause();
      }
      resolve(result);
    };
    function data(chunk) {
      if (done) return;
      const refusal = body.add(typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk);
      if (refusal !== undefined) finish({ refusal });
    }
    function ended() {
      if (!done) finish({ bytes: Buffer.concat(body.chunks, body.length), reserved: body.length });
    }
    function failed() {
      if (!done) finish({ refusal: 'BODY_UNREADABLE' });
    }
    stream.on('data', data);
    stream.on('end', ended);
    stream.on('error', failed);
  });
}

module.exports = { readBody, BufferBudget };
