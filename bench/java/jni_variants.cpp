// Ways of writing the Java method's glue, as native methods of the
// benchmark class JniVariantBenchmark, so that their costs can be compared
// in one JVM: how the string's bytes are obtained (GetStringUTFChars;
// GetStringUTFLength and GetStringUTFRegion into a stack buffer; or
// GetStringUTFRegion into a zeroed stack buffer, as the library does) and where
// the signed text is written (a malloc'd result, or a stack buffer), and the
// VM's own share: the same calls with a copy instead of signing. Not part of
// the library; a benchmark library links the library's code statically.
#include <jni.h>

#include <stdlib.h>
#include <string.h>

#include "signing/builtin_key.h"
#include "signing/signed_string.h"

namespace {

constexpr jsize kStackBytes = 1024;
constexpr size_t kSignatureBytes =
    ruxo::signing::kSignatureMarkerLength + ruxo::signing::kSignatureHexLength + 1;

// The string's modified UTF-8 into buf (kStackBytes + 1 bytes), zero
// terminated; its length, or -1 when it does not fit.
jsize regionInto(JNIEnv *env, jstring s, char *buf) {
    const jsize units = env->GetStringLength(s);
    if (units > kStackBytes) return -1;
    const jsize bytes = env->GetStringUTFLength(s);
    if (bytes > kStackBytes) return -1;
    env->GetStringUTFRegion(s, 0, units, buf);
    buf[bytes] = '\0';
    return bytes;
}

// The string's modified UTF-8 into buf (kStackBytes + 1 bytes), zero
// terminated, without asking the VM for its length: a string of up to
// kStackBytes / 3 UTF-16 units needs at most 3 bytes for each, and the bytes
// after it were zeroed first (modified UTF-8 has no zero byte). Its length,
// or -1 when the string may not fit.
jsize zeroedRegionInto(JNIEnv *env, jstring s, char *buf) {
    const jsize units = env->GetStringLength(s);
    if (units > kStackBytes / 3) return -1;
    memset(buf, 0, 3 * static_cast<size_t>(units) + 1);
    env->GetStringUTFRegion(s, 0, units, buf);
    return static_cast<jsize>(strlen(buf));
}

// bytes[0, n) (n < 0: the bytes did not fit) signed into a stack buffer,
// as a new Java string.
jstring signedOnStack(JNIEnv *env, const char *bytes, jsize n) {
    if (n < 0) return nullptr;
    char out[kStackBytes + kSignatureBytes];
    if (!ruxo::signing::signInto(bytes, static_cast<size_t>(n), out)) return nullptr;
    return env->NewStringUTF(out);
}

}  // namespace

extern "C" {

// The VM's part alone: GetStringUTFChars, a malloc'd copy, NewStringUTF.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_copyByChars(JNIEnv *env, jclass, jstring s) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    const size_t n = strlen(chars);
    char *copy = static_cast<char *>(malloc(n + 1));
    memcpy(copy, chars, n + 1);
    jstring result = env->NewStringUTF(copy);
    free(copy);
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

// The VM's part alone: GetStringUTFLength, GetStringUTFRegion into the
// stack, NewStringUTF.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_copyByRegion(JNIEnv *env, jclass, jstring s) {
    char buf[kStackBytes + 1];
    if (regionInto(env, s, buf) < 0) return nullptr;
    return env->NewStringUTF(buf);
}

// The VM's part alone: GetStringLength, GetStringUTFRegion into zeroed
// stack, NewStringUTF.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_copyByZeroedRegion(JNIEnv *env, jclass, jstring s) {
    char buf[kStackBytes + 1];
    if (zeroedRegionInto(env, s, buf) < 0) return nullptr;
    return env->NewStringUTF(buf);
}

// GetStringLength and GetStringUTFRegion into zeroed stack, signed into a
// stack buffer.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_signByZeroedRegionToStack(JNIEnv *env, jclass,
                                                                            jstring s) {
    char buf[kStackBytes + 1];
    return signedOnStack(env, buf, zeroedRegionInto(env, s, buf));
}

// GetStringUTFChars, signed into a malloc'd result.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_signByChars(JNIEnv *env, jclass, jstring s) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    char *signedText = ruxo::signing::signParams(chars);
    jstring result = env->NewStringUTF(signedText);
    free(signedText);
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

// GetStringUTFChars, signed into a stack buffer.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_signByCharsToStack(JNIEnv *env, jclass,
                                                                     jstring s) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    const size_t n = strlen(chars);
    jstring result = nullptr;
    char out[kStackBytes + kSignatureBytes];
    if (n <= static_cast<size_t>(kStackBytes) && ruxo::signing::signInto(chars, n, out)) {
        result = env->NewStringUTF(out);
    }
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

// GetStringUTFRegion into the stack, signed into a malloc'd result.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_signByRegion(JNIEnv *env, jclass, jstring s) {
    char buf[kStackBytes + 1];
    if (regionInto(env, s, buf) < 0) return nullptr;
    char *signedText = ruxo::signing::signParams(buf);
    jstring result = env->NewStringUTF(signedText);
    free(signedText);
    return result;
}

// GetStringUTFRegion into the stack, signed into a stack buffer.
JNIEXPORT jstring JNICALL Java_JniVariantBenchmark_signByRegionToStack(JNIEnv *env, jclass,
                                                                      jstring s) {
    char buf[kStackBytes + 1];
    return signedOnStack(env, buf, regionInto(env, s, buf));
}

}  // extern "C"
