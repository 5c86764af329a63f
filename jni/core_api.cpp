#include "jni/core_api.h"

#include "common/heap_buffer.h"
#include "jni/java_exceptions.h"
#include "jni/scoped_utf_chars.h"
#include "signing/builtin_key.h"

namespace ruxo {
namespace jni {

jstring signJavaString(JNIEnv *env, jstring params) {
    ScopedUtfChars chars(env, params, "params must not be null");
    if (chars.c_str() == nullptr) return nullptr;  // NPE or OutOfMemoryError pending

    HeapBuffer<char> signedText(signing::signParams(chars.c_str()));
    if (!signedText) {
        // Give the VM its bytes back first: the exception object needs memory.
        chars.release();
        throwNew(env, "java/lang/OutOfMemoryError", "no memory to sign the parameter string");
        return nullptr;
    }

    // The signed text is the input's modified UTF-8 followed by ASCII, so it
    // is valid input for NewStringUTF and decodes back to the same chars.
    // NewStringUTF returns NULL with OutOfMemoryError pending when the VM
    // cannot create the string; that NULL is returned as it is, and the
    // pending exception is left for the Java caller.
    jstring result = env->NewStringUTF(signedText.get());
    chars.release();
    return result;  // signedText is freed on the way out
}

}  // namespace jni
}  // namespace ruxo
