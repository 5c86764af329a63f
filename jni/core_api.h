// The work behind the Java method CoreApi.get.
#ifndef RUXO_JNI_CORE_API_H
#define RUXO_JNI_CORE_API_H

#include <jni.h>

namespace ruxo {
namespace jni {

// Signs the Java string `params` and returns the signed parameter string as
// a new Java string (a local reference), or NULL with a Java exception
// pending:
//   - NullPointerException when `params` is null;
//   - OutOfMemoryError when the VM cannot provide the string's bytes, when
//     signing cannot obtain memory, or when the VM cannot create the result.
// The signature covers the string's modified UTF-8 bytes (see
// ScopedUtfChars). Strings shorter than 1 KiB are signed into a buffer on
// the stack, so that the call allocates nothing beyond the VM's own copy of
// the bytes; longer ones into a malloc'd buffer. Every path gives the bytes
// back to the VM and frees the signed text. Never throws while another
// exception is pending.
jstring signJavaString(JNIEnv *env, jstring params);

}  // namespace jni
}  // namespace ruxo

#endif
