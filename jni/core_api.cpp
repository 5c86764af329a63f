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

// Strings shorter than this many bytes are signed into a buffer on the stack;
// longer ones into a malloc'd one. (Measured with JniVariantBenchmark: the
// bytes by GetStringUTFLength and GetStringUTFRegion into the stack cost as
// much as GetStringUTFChars, so the VM's own call is kept.)
constexpr size_t kOnStackBelow = 1024;
constexpr size_t kSignatureBytes =
    signing::kSignatureMarkerLength + signing::kSignatureHexLength + 1;

}  // namespace

jstring signJavaString(JNIEnv *env, jstring params) {
    ScopedUtfChars chars(env, params, "params must not be null");
    if (chars.c_str() == nullptr) return nullptr;  // NPE or OutOfMemoryError pending

    // The signed text is the input's modified UTF-8 followed by ASCII, so it
    // is valid input for NewStringUTF and decodes back to the same chars.
    // NewStringUTF returns NULL with OutOfMemoryError pending when the VM
    // cannot create the string; that NULL is returned as it is, and the
    // pending exception is left for the Java caller.
    const size_t n = strlen(chars.c_str());
    const bool onStack = n < kOnStackBelow;
    char stackText[kOnStackBelow + kSignatureBytes];
    HeapBuffer<char> heapText(onStack ? nullptr : signing::signParams(chars.c_str()));
    const bool isSigned = onStack ? signing::signInto(chars.c_str(), n, stackText)
                                  : static_cast<bool>(heapText);
    if (!isSigned) {
        // Give the VM its bytes back first: the exception object needs memory.
        chars.release();
        throwNew(env, "java/lang/OutOfMemoryError", "no memory to sign the parameter string");
        return nullptr;
    }
    jstring result = env->NewStringUTF(onStack ? stackText : heapText.get());
    chars.release();
    return result;  // a malloc'd signed text is freed on the way out
}

}  // namespace jni
}  // namespace ruxo
