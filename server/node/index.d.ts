// Types of ruxo-verify, written by hand; see docs/node.md for what each does.

/// <reference types="node" />

import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Readable } from 'node:stream';

/** A text as bytes: a Buffer, or a string whose chars are its bytes (latin1). */
export type Bytes = Buffer | Uint8Array | string;

/** Why a text did not verify strictly, in the order the reasons are tried. */
export type Failure = 'NOT_ASCII' | 'NO_SIGNATURE' | 'NOT_NORMAL_FORM' | 'NOT_STRICT_FORM' | 'SIGNATURE_MISMATCH';

/** One pair of a strictly verified text, as sent (byte strings) and as decoded. */
export class SignedPair {
  private constructor();
  readonly rawName: string;
  readonly rawValue: string;
  /** The decoded key. */
  readonly name: string;
  /** The decoded value, U+FFFD for bytes that are not UTF-8. */
  readonly value: string;
  /** The value's exact decoded bytes (a new Buffer). */
  readonly valueBytes: Buffer;
  toString(): string;
}

export type Verification =
  | { readonly ok: true; readonly keyLabel: string; readonly pairs: readonly SignedPair[]; readonly failure: null }
  | { readonly ok: false; readonly keyLabel: null; readonly pairs: null; readonly failure: Failure };

/** Labelled keys, newest first. */
export class KeyRing {
  private constructor();
  static builder(): KeyRingBuilder;
  readonly labels: readonly string[];
  readonly size: number;
}

export interface KeyRingBuilder {
  /** Adds a copy of 28 key bytes under `label` (1 to 64 of A-Z a-z 0-9 . _ : -). */
  add(label: string, key: Uint8Array): KeyRingBuilder;
  /** Adds the key in a file of exactly 28 bytes. */
  addKeyFile(label: string, path: string): KeyRingBuilder;
  build(): KeyRing;
}

/** A key file refused: the message says why, never showing a key byte. */
export class KeyFileError extends Error {}

export class SignatureVerifier {
  constructor(keyOrRing: Uint8Array | KeyRing);
  static fromKeyFile(path: string): SignatureVerifier;
  static canonical<T extends Bytes>(params: T): T extends string ? string : Buffer;
  static isStrictForm(params: Bytes): boolean;
  readonly keyLabels: readonly string[];
  readonly keyRing: KeyRing;
  verify(text: Bytes): Verification;
  sign<T extends Bytes>(params: T): T extends string ? string : Buffer;
  signWith<T extends Bytes>(keyLabel: string, params: T): T extends string ? string : Buffer;
}

export const DEFAULT_KEY_LABEL: 'default';
export const failures: Readonly<Record<Failure, string>>;

export type RefusalName =
  | 'BODY_TOO_LARGE' | 'BUFFERS_FULL' | 'BODY_UNREADABLE' | 'BODY_READ_EARLY' | 'NO_SIGNED_TEXT' | 'QUERY_BESIDE_FORM'
  | 'REPEATED_HEADER' | 'PATH_NOT_NORMAL' | 'QUERY_NOT_NORMAL' | 'NOT_ASCII' | 'NO_SIGNATURE' | 'NOT_NORMAL_FORM'
  | 'NOT_STRICT_FORM' | 'RETIRED_KEY' | 'SIGNATURE_MISMATCH' | 'BINDING' | 'METHOD' | 'PATH' | 'HOST' | 'CONTENT_TYPE'
  | 'CONTENT_ENCODING' | 'REQUIRED_HEADER' | 'HEADERS' | 'TIME' | 'UNSIGNED_BODY' | 'BODY_HASH' | 'REPLAY'
  | 'NONCE_STORE' | 'UNVERIFIED_DISPATCH';

export const refusals: Readonly<Record<RefusalName, { readonly name: RefusalName; readonly status: 401 | 413 | 503; readonly reason: string }>>;

/** Records each nonce's first use; every store's contract is the same. */
export interface NonceStore {
  /** Resolves true at most once per nonce over the store's life; rejects when it cannot tell in time. */
  firstUse(nonce: string, expiresAtMillis: number): Promise<boolean>;
  prepare?(): Promise<void>;
}

export interface Listener {
  accepted?(keyLabel: string): void;
  /** keyLabel: the key that verified the request (the retired key for RETIRED_KEY), or null; error: the store's, for NONCE_STORE. */
  refused?(refusal: RefusalName, status: number, keyLabel: string | null, error?: unknown): void;
}

export interface LabelledKeyFile {
  label: string;
  path: string;
}

export interface CheckOptions {
  keyFile?: string;
  keyFiles?: LabelledKeyFile[];
  keyRing?: KeyRing | SignatureVerifier;
  retiredKeyFiles?: LabelledKeyFile[];
  nonceStore?: NonceStore;
  nonceCapacity?: number;
  windowSeconds?: number;
  clockSkewSeconds?: number;
  maxBodyBytes?: number;
  maxBufferedBytes?: number;
  nonceStoreTimeoutMs?: number;
  hosts?: string[] | string;
  requiredHeaders?: string[] | string;
  acceptUnboundHost?: boolean;
  clock?: () => number;
  listener?: Listener;
}

export interface InboundRequest {
  method: string;
  /** The raw request target, as req.url. */
  target: string;
  /** As req.rawHeaders, or [name, value] pairs. */
  rawHeaders?: string[] | Array<[string, string]>;
  body?: Buffer | Uint8Array | Readable | null;
  now?: number;
}

export interface Acceptance {
  readonly accepted: true;
  readonly keyLabel: string;
  /** The app's own signed pairs by name, decoded. */
  readonly params: Readonly<Record<string, string>>;
  readonly pairs: readonly SignedPair[];
  readonly body: Buffer;
  readonly signedInQuery: boolean;
  readonly queryString: string | null;
}

export interface Refusal {
  readonly accepted: false;
  readonly refusal: RefusalName;
  readonly status: 401 | 413 | 503;
  readonly reason: string;
  readonly headers: Readonly<Record<string, string>>;
  readonly body: Buffer;
  readonly keyLabel: string | null;
}

export type Verdict = Acceptance | Refusal;

export class SignatureCheck {
  constructor(options: CheckOptions);
  readonly windowSeconds: number;
  readonly clockSkewSeconds: number;
  readonly maxBodyBytes: number;
  readonly maxBufferedBytes: number;
  readonly bufferedBytes: number;
  readonly verifier: SignatureVerifier;
  readonly nonceStore: NonceStore;
  prepare(): Promise<void>;
  check(request: InboundRequest): Promise<Verdict>;
}

export function signatureCheck(options: CheckOptions): SignatureCheck;

export class InMemoryNonceStore implements NonceStore {
  constructor(options?: { capacity?: number; clock?: () => number });
  firstUse(nonce: string, expiresAtMillis: number): Promise<boolean>;
  readonly size: number;
}

/** The pool of node-postgres (pg.Pool), or anything with its connect(). */
export interface PgPoolLike {
  connect(): Promise<unknown>;
}

export class PostgresNonceStore implements NonceStore {
  constructor(pool: PgPoolLike, options?: { table?: string; queryTimeoutMs?: number; onWarning?: (line: string) => void });
  static ddl(table?: string): string;
  readonly tableName: string;
  readonly purgeGraceMs: number;
  readonly failingFast: boolean;
  prepare(): Promise<void>;
  firstUse(nonce: string, expiresAtMillis: number): Promise<boolean>;
  close(): void;
}

/** An ioredis client: Redis or Redis.Cluster. */
export interface RedisClientLike {
  defineCommand(name: string, definition: { numberOfKeys: number; lua: string }): void;
}

export class RedisNonceStore implements NonceStore {
  constructor(client: RedisClientLike, options?: { prefix?: string; waitReplicas?: number; waitTimeoutMs?: number; timeoutMs?: number });
  prepare(): Promise<void>;
  firstUse(nonce: string, expiresAtMillis: number): Promise<boolean>;
}

/** What an accepted request carries for the application (req.ruxo, request.ruxo). */
export interface RuxoRequest {
  readonly keyLabel: string;
  readonly params: Readonly<Record<string, string>>;
  readonly pairs: readonly SignedPair[];
  readonly body: Buffer;
  readonly queryString: string | null;
}

export type Middleware = ((req: IncomingMessage, res: ServerResponse, next: (error?: unknown) => void) => void) & {
  readonly check: SignatureCheck;
};

/** Express middleware (also plain node:http): app.use('/api', express(options)). */
export function express(options: CheckOptions | SignatureCheck): Middleware;

/** The Fastify plugin: fastify.register(ruxo.fastify, options). */
export function fastify(instance: unknown, options: CheckOptions | { check: SignatureCheck }, done: (error?: Error) => void): void;

declare global {
  namespace Express {
    interface Request {
      /** Set by ruxo-verify's middleware on an accepted request. */
      ruxo?: RuxoRequest;
    }
  }
}

declare const ruxo: {
  SignatureVerifier: typeof SignatureVerifier;
  KeyRing: typeof KeyRing;
  KeyFileError: typeof KeyFileError;
  SignedPair: typeof SignedPair;
  DEFAULT_KEY_LABEL: typeof DEFAULT_KEY_LABEL;
  failures: typeof failures;
  SignatureCheck: typeof SignatureCheck;
  signatureCheck: typeof signatureCheck;
  refusals: typeof refusals;
  InMemoryNonceStore: typeof InMemoryNonceStore;
  PostgresNonceStore: typeof PostgresNonceStore;
  RedisNonceStore: typeof RedisNonceStore;
  express: typeof express;
  fastify: typeof fastify;
};
export default ruxo;
