// The ES module face of ruxo-verify: the same objects as require('ruxo-verify').
import ruxo from './index.js';

export const {
  SignatureVerifier,
  KeyRing,
  KeyFileError,
  SignedPair,
  DEFAULT_KEY_LABEL,
  failures,
  SignatureCheck,
  signatureCheck,
  refusals,
  InMemoryNonceStore,
  PostgresNonceStore,
  RedisNonceStore,
  express,
  fastify,
} = ruxo;
export default ruxo;
