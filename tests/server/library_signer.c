/* The shipped library's answers for the Java verifier's differential test.
 *
 * Reads parameter strings from standard input, one per line as lower-case
 * hex (so any byte but 0x00 fits), and writes for each one line:
 * the canonical string and the signed string, both as hex, separated by a
 * tab. The canonical string comes from the exported toolkit
 * (subStringCount, splitKvs and join on "&" and "="), the signed string from
 * getSignedString with the key the library was built with.
 *
 * Exits 0 at the end of input, 1 when memory runs out, 2 on a line that is
 * not hex of whole bytes or that holds a 0x00 byte. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ruxo_core.h"

static int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

static int writeHex(const char *text, size_t length) {
    static const char digits[] = "0123456789abcdef";
    size_t i;
    for (i = 0; i < length; ++i) {
        const unsigned char b = (unsigned char)text[i];
        if (putchar(digits[b >> 4]) == EOF || putchar(digits[b & 15]) == EOF) return 0;
    }
    return 1;
}

/* The canonical string of params, malloc'd; NULL when memory runs out. */
static char *canonicalOf(const char *params) {
    const size_t n = strlen(params);
    const int count = subStringCount(params, "&");
    char *work = malloc(n + 1);
    /* Joining adds at most one "=" per pair. */
    char *joined = malloc(n + (size_t)count + 1);
    Kv *pairs = malloc((count > 0 ? (size_t)count : 1) * sizeof *pairs);
    if (work == NULL || joined == NULL || pairs == NULL) {
        free(work);
        free(joined);
        free(pairs);
        return NULL;
    }
    memcpy(work, params, n + 1);
    splitKvs(work, "&", "=", count, pairs);
    join(joined, "&", "=", count, pairs);
    free(pairs);
    free(work);
    return joined;
}

int main(void) {
    size_t capacity = 1 << 16, length = 0;
    char *line = malloc(capacity);
    int c;
    if (line == NULL) return 1;
    for (;;) {
        c = getchar();
        if (c != '\n' && c != EOF) {
            if (length + 1 >= capacity) {
                char *grown = realloc(line, capacity * 2);
                if (grown == NULL) {
                    free(line);
                    return 1;
                }
                line = grown;
                capacity *= 2;
            }
            line[length++] = (char)c;
            continue;
        }
        if (c == EOF && length == 0) break;
        {
            /* Decode in place: byte i of the string replaces hex digits 2i and 2i+1. */
            size_t i;
            char *canonical, *signedText;
            if (length % 2 != 0) {
                fprintf(stderr, "library_signer: a line of odd length\n");
                free(line);
                return 2;
            }
            for (i = 0; i < length / 2; ++i) {
                const int high = hexDigit((unsigned char)line[2 * i]);
                const int low = hexDigit((unsigned char)line[2 * i + 1]);
                if (high < 0 || low < 0 || (high | low) == 0) {
                    fprintf(stderr, "library_signer: a line that is not hex of non-zero bytes\n");
                    free(line);
                    return 2;
                }
                line[i] = (char)(high * 16 + low);
            }
            line[length / 2] = '\0';
            canonical = canonicalOf(line);
            signedText = getSignedString(line);
            if (canonical == NULL || signedText == NULL) {
                fprintf(stderr, "library_signer: out of memory\n");
                free(canonical);
                free(signedText);
                free(line);
                return 1;
            }
            if (!writeHex(canonical, strlen(canonical)) || putchar('\t') == EOF ||
                !writeHex(signedText, strlen(signedText)) || putchar('\n') == EOF) {
                free(canonical);
                free(signedText);
                free(line);
                return 1;
            }
            free(canonical);
            free(signedText);
        }
        length = 0;
        if (c == EOF) break;
    }
    free(line);
    return fflush(stdout) == 0 ? 0 : 1;
}
