// A typed use of the package from an ES module: checked by tsc --noEmit (test/types.test.js).
import http from 'node:http';
import ruxo, { signatureCheck, SignatureVerifier, KeyRing, InMemoryNonceStore, type Verdict, type NonceStore } from 'ruxo-verify';

const ring = KeyRing.builder().addKeyFile('2027-01', '/etc/orders/new.key').addKeyFile('2025-06', '/etc/orders/old.key').build();
const verifier = new SignatureVerifier(ring);
const verification = verifier.verify(Buffer.from('a=1&SIGN=00000000000000000000000000000000'));
if (verification.ok) {
  const label: string = verification.keyLabel;
  const names: string[] = verification.pairs.map((pair) => pair.name + '=' + pair.value);
  console.log(label, names);
} else {
  const why: ruxo.Failure | string = verification.failure;
  console.log(why, ruxo.failures[verification.failure]);
}
const signed: string = verifier.sign('b=2&a=1');
const signedBytes: Buffer = verifier.sign(Buffer.from('b=2&a=1'));

const store: NonceStore = new InMemoryNonceStore({ capacity: 1000 });
const check = signatureCheck({
  keyRing: ring, nonceStore: store, hosts: ['api.example.com'], requiredHeaders: 'authorization',
  listener: { refused: (refusal, status, keyLabel) => console.log(refusal, status, keyLabel ?? '-') },
});
const server = http.createServer(async (req, res) => {
  const verdict: Verdict = await check.check({ method: req.method ?? 'GET', target: req.url ?? '/', rawHeaders: req.rawHeaders, body: req });
  if (!verdict.accepted) {
    res.writeHead(verdict.status, verdict.headers).end(verdict.body);
    return;
  }
  res.end('hello ' + (verdict.params.name ?? 'you') + ' (' + verdict.keyLabel + ')');
});
const middleware = ruxo.express({ keyFile: 'signing.key', nonceStore: new ruxo.PostgresNonceStore({ connect: async () => ({}) }) });
console.log(server, middleware.check.windowSeconds, signed, signedBytes, ruxo.refusals.HOST.status);
