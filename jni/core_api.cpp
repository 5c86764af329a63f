#include "jni/core_api.h"

#include <string.h>

#include "common/heap_buffer.h"
#include "jni/java_exceptions.h"
#include "jni/scoped_utf_chars.h"
#include "signing/builtin_key.h"
#include "signing/signed_string.h"

namespace ruxo {
namespace jni {
namespace {

constexpr size_t kSignatureBytes =
    signing::kSignatureMarkerLength + signing::kSignatureHexLength + 1;

// Strings of at most this many UTF-16 units are copied by
// GetStringUTFRegion into a stack buffer and signed into another; longer
// ones through GetStringUTFChars, and those of 1 KiB or more of modified
// UTF-8 into a malloc'd result. Each unit takes at most 3 bytes of modified
// UTF-8, so the copy fits in kStackBytes. (Measured with
// JniVariantBenchmark: the region into a zeroed buffer takes about a
// quarter less of the VM's time than GetStringUTFChars, which allocates;
// asking the VM for the UTF-8 length instead of zeroing gains nothing.)
constexpr size_t kStackBytes = 1024;
constexpr jsize kRegionUnits = (kStackBytes - 1) / 3;

void throwOutOfMemory(JNIEnv *env) {
    throwNew(env, "java/lang/OutOfMemoryError", "no memory to sign the parameter string");
}

// A string of at most kRegionUnits units. GetStringUTFRegion writes the
// same bytes as GetStringUTFChars but not always a zero after them, so the
// buffer is zeroed first: modified UTF-8 has no zero byte, so the first one
// ends the text.
jstring signShortString(JNIEnv *env, jstring params, jsize units) {
    char chars[kStackBytes];
    memset(chars, 0, 3 * static_cast<size_t>(units) + 1);
    env->GetStringUTFRegion(params, 0, units, chars);  // in range: throws nothing
    const size_t n = strlen(chars);
    char signedText[kStackBytes + kSignatureBytes];
    if (!signing::signInto(chars, n, signedText)) {
        throwOutOfMemory(env);
        return nullptr;
    }
    return env->NewStringUTF(signedText);
}

// Any other string, through the VM's own copy of its bytes.
jstring signLongString(JNIEnv *env, jstring params) {
    ScopedUtfChars chars(env, params, "params must not be null");
    if (chars.c_str() == nullptr) return nullptr;  // NPE or OutOfMemoryError pending

    const size_t n = strlen(chars.c_str());
    const bool onStack = n < kStackBytes;
    char stackText[kStackBytes + kSignatureBytes];
    HeapBuffer<char> heapText(onStack ? nullptr : signing::signParams(chars.c_str()));
    const bool isSigned = onStack ? signing::signInto(chars.c_str(), n, stackText)
                                  : static_cast<bool>(heapText);
    if (!isSigned) {
        // Give the VM its bytes back first: the exception object needs memory.
        chars.release();
        throwOutOfMemory(env);
        return nullptr;
    }
    jstring result = env->NewStringUTF(onStack ? stackText : heapText.get());
    chars.release();
    return result;  // a malloc'd signed text is freed on the way out
}

}  // namespace

// The signed text is the input's modified UTF-8 followed by ASCII, so it is
// valid input for NewStringUTF and decodes back to the same chars.
// NewStringUTF returns NULL with OutOfMemoryError pending when the VM cannot
// create the string; that NULL is returned as it is, and the pending
// exception is left for the Java caller.
jstring signJavaString(JNIEnv *env, jstring params) {
    if (params == nullptr) {
        throwNew(env, "java/lang/NullPointerException", "params must not be null");
        return nullptr;
    }
    const jsize units = env->GetStringLength(params);
    if (units <= kRegionUnits) return signShortString(env, params, units);
    return signLongString(env, params);
}

}  // namespace jni
}  // namespace ruxo
