// A scoped holder for the chars of a Java string.
#ifndef RUXO_JNI_SCOPED_UTF_CHARS_H
#define RUXO_JNI_SCOPED_UTF_CHARS_H

#include <jni.h>

#include "jni/java_exceptions.h"

namespace ruxo {
namespace jni {

// Holds the bytes GetStringUTFChars gives for one Java string and gives them
// back (ReleaseStringUTFChars) when it goes out of scope, on every path.
//
// The bytes are the VM's modified UTF-8, not standard UTF-8: U+0000 is the
// two bytes C0 80 (so the bytes never contain a zero before the end), and a
// desktop JVM writes each UTF-16 surrogate of a supplementary character as a
// 3-byte sequence of its own (6 bytes per character), where Android's runtime
// writes a valid surrogate pair as the standard 4-byte form.
//
// c_str() is NULL in two cases, both with a Java exception pending, so one
// check covers them: a null string (NullPointerException is thrown here,
// since GetStringUTFChars must never see null) and a VM that could not
// provide the bytes (it leaves OutOfMemoryError pending).
class ScopedUtfChars {
public:
    ScopedUtfChars(JNIEnv *env, jstring string, const char *nullMessage)
        : env_(env), string_(string) {
        if (string == nullptr) {
            throwNew(env, "java/lang/NullPointerException", nullMessage);
            return;
        }
        chars_ = env->GetStringUTFChars(string, nullptr);
    }
    ScopedUtfChars(const ScopedUtfChars &) = delete;
    ScopedUtfChars &operator=(const ScopedUtfChars &) = delete;
    ~ScopedUtfChars() { release(); }

    const char *c_str() const { return chars_; }

    // Gives the bytes back now; c_str() is NULL afterwards. Safe to call
    // more than once and while an exception is pending.
    void release() {
        if (chars_ == nullptr) return;
        env_->ReleaseStringUTFChars(string_, chars_);
        chars_ = nullptr;
    }

private:
    JNIEnv *env_;
    jstring string_;
    const char *chars_ = nullptr;
};

}  // namespace jni
}  // namespace ruxo

#endif
