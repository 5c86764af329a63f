// The exported Java native method: a thin shell over signJavaString.
#include <jni.h>

#include "include/ruxo_core.h"
#include "jni/core_api.h"

extern "C" {

// Java: static native String get(Object context, String params) of
// com.ruxo.sales.util.CoreApi. The VM binds it by this symbol name (the
// library has no JNI_OnLoad). `self` (the class, or the receiver of an
// instance declaration) and `context` are not read.
JNIEXPORT jstring JNICALL Java_com_ruxo_sales_util_CoreApi_get(JNIEnv *env, jobject self,
                                                              jobject context, jstring params) {
    (void)self;
    (void)context;
    return ruxo::jni::signJavaString(env, params);
}

}  // extern "C"
