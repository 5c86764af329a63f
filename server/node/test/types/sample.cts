// A typed use of the package from CommonJS, and the Express request's ruxo field.
import ruxo = require('ruxo-verify');

const check = new ruxo.SignatureCheck({ keyFile: 'signing.key', retiredKeyFiles: [{ label: 'old', path: 'old.key' }] });
const store = new ruxo.RedisNonceStore({ defineCommand() {} }, { waitReplicas: 1 });

function handler(req: Express.Request): string {
  return req.ruxo ? req.ruxo.params['item'] + ' under ' + req.ruxo.keyLabel : 'unverified';
}
console.log(check.maxBodyBytes, store, handler);
