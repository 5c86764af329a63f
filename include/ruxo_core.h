/*
 * ruxo_core: signs a request's parameter string.
 *
 * A parameter string is key=value pairs joined by "&", taken byte for byte
 * (nothing is decoded or validated). Signing orders the pairs by key, joins
 * them again, appends a 28-byte secret signing key and digests that canonical
 * string with MD5. The signed string is the input followed by "&SIGN=" and the
 * 32 lower-case hex digits of the digest. The key is never part of any output.
 *
 * The library reads no files, has no run-time configuration and keeps no
 * state between calls; every routine is reentrant and may run on any thread.
 *
 * Conventions for every function below:
 *   - Strings are zero-terminated byte strings; lengths are in bytes.
 *   - Unless documented, functions do not take ownership of pointer arguments
 *     and allocate nothing that outlives the call. The one exception is the
 *     result of getSignedString(), which the caller releases with free().
 *   - Output buffers are provided by the caller at the sizes given here.
 *   - Failures are not reported through return values; where a routine can
 *     run out of memory its comment says what happens then.
 *
 * This header compiles as C89 and as C++.
 */
#ifndef RUXO_CORE_H
#define RUXO_CORE_H

#if defined(_WIN32)
#define RUXO_CORE_API
#else
#define RUXO_CORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One key/value pair. Neither string is owned by the record: after
 * splitKvs() both point into the string that was split (or, for a missing
 * key or value, to one shared constant empty string), so the pair is valid
 * only as long as that string is. */
typedef struct Kv {
    const char *key;
    const char *value;
} Kv;

/* MD5 digest context, owned by the caller; it needs no teardown. OpenSSL's
 * <openssl/md5.h> defines a type of the same name, so the two headers
 * cannot be included in one source file.
 * state:  the chaining value A, B, C, D.
 * count:  message length in bits modulo 2^64, low word first.
 * buffer: the start of a block not yet compressed; it holds
 *         (count[0] >> 3) % 64 bytes. */
typedef struct MD5_CTX {
    unsigned int state[4];
    unsigned int count[2];
    unsigned char buffer[64];
} MD5_CTX;

/* ---- Signing -------------------------------------------------------- */

/* Signs `params` (read only, never changed).
 *
 * Returns a newly malloc'd string: `params` byte for byte, then "&SIGN=",
 * then the 32 lower-case hex digits of the MD5 of the canonical string, then
 * a terminating zero (strlen(params) + 38 characters). The caller owns it and
 * releases it with free().
 *
 * The canonical string is join(pairs, "&", "=") of splitKvs(params, "&", "=")
 * immediately followed by the 28 key bytes. Every scratch buffer that held
 * the key is wiped before it is released.
 *
 * Returns NULL, with everything it allocated released, when memory cannot be
 * obtained. It never returns a wrong signature. */
RUXO_CORE_API char *getSignedString(const char *params);

/* Writes the 28-byte signing key followed by one zero byte into `buf`, which
 * must hold at least 29 bytes, and returns `buf`. The key is rebuilt from its
 * scrambled form on every call; the caller should wipe `buf` after use. */
RUXO_CORE_API char *getKeyString(char *buf);

/* ---- Parameter-string toolkit ---------------------------------------- */

/* Tokenizer rules shared by subStringCount() and splitString(), which always
 * agree with each other:
 *   - tokens are the non-empty stretches between occurrences of `sep`,
 *     which are found left to right without overlap ('x###y' on "##" gives
 *     'x' and '#y');
 *   - a separator at the start, at the end or after another separator gives
 *     no empty token;
 *   - exception: when the last byte of the string is a one-byte separator
 *     that follows another separator or is the only byte, that byte itself is
 *     the final token ('a&&' gives 'a' and '&'; '&' and '&&' give '&');
 *   - an empty `sep` never matches: a non-empty string is one token. */

/* Returns the number of tokens of `str` on `sep` (a separator of any length;
 * an empty one never matches). Nothing is written. */
RUXO_CORE_API int subStringCount(const char *str, const char *sep);

/* Cuts `str` in place on `sep` and stores the start of each token, in order,
 * in out[0], out[1], ...; `out` needs at least subStringCount(str, sep) slots
 * (as counted before the cut). A token that a separator ends is terminated by
 * a zero written over the separator's first byte; the final token ends where
 * the string ends. Slots after the last token are left as they were. */
RUXO_CORE_API void splitString(char *str, const char *sep, char **out);

/* Lower-cases the ASCII letters A-Z of `str` in place; every other byte value
 * (0x80 and above included) is left unchanged, whatever the locale. */
RUXO_CORE_API void lowerCase(char *str);

/* Cuts `str` in place into pairs and orders them by key.
 *
 * `count` must be subStringCount(str, pairSep) taken before the call, and
 * `pairs` must hold `count` records (their contents on entry are ignored).
 * Segment i on `pairSep` gives pairs[i]: its first token on `kvSep` is the
 * key, its second the value; further tokens are dropped, and a zero is
 * written where each separator-ended token ends. So a key or value holds
 * `kvSep` only in the tokenizer's one exception: a run of a one-byte
 * `kvSep` that reaches the segment's last byte leaves that byte as a token
 * ('a==' gives the key 'a' and the value '=', the segment '=' the key '=').
 * A missing key or value is the shared empty string.
 *
 * The pairs are then ordered by key (strcmp, bytes unsigned), exactly as
 * this exchange procedure leaves them: for i = 0 .. count-2, for
 * j = i+1 .. count-1, swap pairs[i] and pairs[j] when pairs[i].key compares
 * greater. Pairs with equal keys can change their relative order through
 * swaps with other pairs; the order given is the one the procedure leaves.
 * The order is computed in O(count log count) comparisons. Arrays of 17 or
 * more pairs whose keys are not already in order need malloc'd scratch for
 * that (32 bytes per pair), released before returning. When that memory
 * cannot be obtained, the pairs are ordered in place by the exchange
 * procedure itself (quadratic, but the same order), so the result is always
 * the same and nothing is reported. With `count` 0 or less nothing is done. */
RUXO_CORE_API void splitKvs(char *str, const char *pairSep, const char *kvSep,
                            int count, Kv *pairs);

/* Writes key, kvSep, value for each of the `count` pairs, in array order and
 * separated by pairSep, followed by a terminating zero, into `dst`. `dst` must
 * hold the whole result plus one byte. An empty value still gets its kvSep
 * (('c', empty) is written 'c='). With `count` 0 or less `dst` becomes "".
 * `pairs` is only read. */
RUXO_CORE_API void join(char *dst, const char *pairSep, const char *kvSep,
                        int count, const Kv *pairs);

/* ---- MD5 (RFC 1321) -------------------------------------------------- */

/* Makes `ctx` ready for a new message. `buffer` is not touched. */
RUXO_CORE_API void MD5Init(MD5_CTX *ctx);

/* Takes in `len` bytes from `input`. May be called any number of times with
 * pieces of any size; with `len` 0, `input` is not read and may be NULL. */
RUXO_CORE_API void MD5Update(MD5_CTX *ctx, const unsigned char *input,
                             unsigned int len);

/* Pads the message, writes the 16-byte digest to `digest` and then sets
 * every byte of `ctx` to zero (a wipe the compiler cannot remove). The
 * context must be initialised again before reuse. */
RUXO_CORE_API void MD5Final(unsigned char digest[16], MD5_CTX *ctx);

/* Writes the MD5 of the bytes of `text` up to its terminating zero (any
 * length, also beyond 4 GiB) as 32 upper-case hex digits to `out`.
 * Exactly 32 bytes are written and no terminating zero: a caller that wants
 * a string provides at least 33 bytes with the 33rd already zero. */
RUXO_CORE_API void pakri_md5_encode(const char *text, char out[32]);

/* ---- Java binding ----------------------------------------------------- */

/* Declared only when <jni.h> was included before this header, so C callers
 * without a JDK still compile it.
 *
 * The Java method static native String get(Object context, String params)
 * of com.ruxo.sales.util.CoreApi (jni/java/com/ruxo/sales/util/CoreApi.java);
 * the VM binds it by this name, the library has no JNI_OnLoad. `self` and
 * `context` are not read. Returns a new local reference to the signed
 * parameter string of `params`, which is signed over the string's modified
 * UTF-8 bytes (U+0000 is C0 80; a desktop JVM writes a supplementary
 * character as two 3-byte surrogates, Android's runtime as the standard
 * 4-byte form). Returns NULL with a Java exception pending instead:
 * NullPointerException for a null `params`, OutOfMemoryError when the VM
 * cannot provide the string's bytes, when signing runs out of memory or when
 * the VM cannot create the result. The string's bytes are given back to the
 * VM and the signed text is freed on every path. */
#if defined(JNI_VERSION_1_1)
JNIEXPORT jstring JNICALL Java_com_ruxo_sales_util_CoreApi_get(JNIEnv *env, jobject self,
                                                              jobject context, jstring params);
#endif

/* ---- Self-test ------------------------------------------------------------ */

/* The library exports a self-test entry named `main`. It is declared only
 * when RUXO_CORE_DECLARE_SELF_TEST is defined before this header, because a
 * program that includes the header has a main of its own; a loader reaches
 * it with dlsym(handle, "main"). Nothing in the library calls it.
 *
 * main() signs a fixed ten-pair sample (IMSI, RIMSI, PMOD, IMEI, PROD, PRON,
 * TYPE, CTYPE, ITYPE, PLMN) one hundred times and prints "[i]=<signed>\n"
 * for i = 1 .. 100 to standard output. It returns what the last printf
 * returned: the number of characters of the last line. Standard output is
 * flushed before it returns. When signing runs out of memory it stops at
 * once, prints nothing more to standard output, writes one line to standard
 * error and returns -1. It allocates nothing that outlives the call.
 *
 * The library file is not a program: running ./libruxo_core.so directly
 * crashes, since it has no program interpreter or start-up code. */
#if defined(RUXO_CORE_DECLARE_SELF_TEST)
RUXO_CORE_API int main(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* RUXO_CORE_H */
