// Raising Java exceptions from native code.
#ifndef RUXO_JNI_JAVA_EXCEPTIONS_H
#define RUXO_JNI_JAVA_EXCEPTIONS_H

#include <jni.h>

namespace ruxo {
namespace jni {

// Throws a new exception of the class `className` (a JNI class name such as
// "java/lang/NullPointerException") with `message`. Nothing is thrown when an
// exception is already pending: the first failure is the one the Java caller
// sees, and JNI allows only a few calls while an exception is pending. When
// the class cannot be found, FindClass has left its own exception pending.
inline void throwNew(JNIEnv *env, const char *className, const char *message) {
    if (env->ExceptionCheck()) return;
    jclass exceptionClass = env->FindClass(className);
    if (exceptionClass == nullptr) return;
    env->ThrowNew(exceptionClass, message);
    env->DeleteLocalRef(exceptionClass);
}

}  // namespace jni
}  // namespace ruxo

#endif
