/* A C89 program with its own main(int, char **) that includes the public
 * header, with <jni.h> first when the Java binding is built: the header's
 * guarded declarations must not clash with the caller's main, and the
 * JNI declaration must match the library's export. */
#ifdef RUXO_TEST_WITH_JNI
#include <jni.h>
#endif
#include "ruxo_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    const char prefix[] = "b=2&a=1&SIGN=";
    char *signedText = getSignedString("b=2&a=1");
    int ok;
    (void)argc;
    (void)argv;
#ifdef RUXO_TEST_WITH_JNI
    {
        jstring (JNICALL *method)(JNIEnv *, jobject, jobject, jstring) =
            Java_com_ruxo_sales_util_CoreApi_get;
        if (method == NULL) return 1;
    }
#endif
    ok = signedText != NULL && strlen(signedText) == strlen(prefix) + 32 &&
         memcmp(signedText, prefix, strlen(prefix)) == 0;
    free(signedText);
    puts(ok ? "c caller: ok" : "c caller: wrong result");
    return ok ? 0 : 1;
}
