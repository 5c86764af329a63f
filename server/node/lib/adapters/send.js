'use strict';

/** Writes a refusal's answer (status, headers, body) to a node:http response. */
function send(res, verdict) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  res.statusCode = verdict.status;
  for (const name of Object.keys(verdict.headers)) res.setHeader(name, verdict.headers[name]);
  res.setHeader('Content-Length', verdict.body.length);
  res.end(verdict.body);
}

module.exports = { send };
