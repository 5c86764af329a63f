/* Signs each argument with the installed library and prints the result,
 * one line each. Exits 1 when the library cannot get memory. */
#include <stdio.h>
#include <stdlib.h>

#include <ruxo_core.h>

int main(int argc, char **argv) {
    int i;
    for (i = 1; i < argc; ++i) {
        char *signed_params = getSignedString(argv[i]);
        if (signed_params == NULL) {
            fputs("consumer: out of memory\n", stderr);
            return 1;
        }
        puts(signed_params);
        free(signed_params);
    }
    return 0;
}
