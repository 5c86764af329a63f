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
// ScopedUtfChars). Strings of up to 341 UTF-16 units (at most 1,023 bytes of
// modified UTF-8) are copied with GetStringUTFRegion into a buffer on the
// stack and signed into another, so that neither the call nor the VM
// allocates for them, unless their pairs need ordering memory. Longer ones
// go through GetStringUTFChars and, from 1 KiB of bytes, a malloc'd result.
// Every path gives the bytes back to the VM and frees the signed text.
// Never throws while another exception is pending.
jstring signJavaString(JNIEnv *env, jstring params);

}  // namespace jni
}  // namespace ruxo

#endif
