// ruxo-sign: signs, shows the canonical form of, or verifies parameter
// strings with the key this build holds. The key itself is never printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/constant_time.h"
#include "signing/builtin_key.h"
#include "signing/signed_string.h"

namespace {

const char kUsage[] =
    "usage: ruxo-sign [PARAMS...]\n"
    "       ruxo-sign --canonical [PARAMS...]\n"
    "       ruxo-sign --verify [SIGNED...]\n"
    "       ruxo-sign --help\n"
    "\n"
    "Signs each PARAMS argument (key=value pairs joined by '&') and prints the\n"
    "signed string: PARAMS, '&SIGN=' and the 32-digit lower-case MD5 signature.\n"
    "With no argument, each line of standard input is one parameter string.\n"
    "\n"
    "  --canonical  print the canonical string (pairs ordered by key and joined)\n"
    "               without the key: what a server compares against.\n"
    "  --verify     split each SIGNED string at its last '&SIGN=', sign the part\n"
    "               before it again and print 'ok' or 'bad'. Exits 0 only when\n"
    "               every string is good.\n"
    "  --           end of options: the next arguments are strings even when\n"
    "               they begin with '-'.\n"
    "\n"
    "Exit status: 0 success, 1 a bad signature or an error, 2 a usage error.\n";

enum class Mode { kSign, kCanonical, kVerify };

// Outcome of handling one string.
enum class Outcome { kGood, kBad, kFailed };

bool printLine(const char *text) {
    const size_t n = strlen(text);
    return fwrite(text, 1, n, stdout) == n && fputc('\n', stdout) != EOF;
}

bool verifies(const char *signedText) {
    const char *marker = nullptr;
    for (const char *at = strstr(signedText, ruxo::signing::kSignatureMarker); at != nullptr;
         at = strstr(at + 1, ruxo::signing::kSignatureMarker)) {
        marker = at;
    }
    if (marker == nullptr) return false;

    const size_t paramsLength = static_cast<size_t>(marker - signedText);
    char *params = static_cast<char *>(malloc(paramsLength + 1));
    if (params == nullptr) return false;
    memcpy(params, signedText, paramsLength);
    params[paramsLength] = '\0';
    char *expected = ruxo::signing::signParams(params);
    free(params);
    if (expected == nullptr) return false;

    const size_t signedLength = strlen(signedText);
    const bool good = signedLength == strlen(expected) &&
                      ruxo::constantTimeEqual(signedText, expected, signedLength);
    free(expected);
    return good;
}

Outcome handle(Mode mode, const char *text) {
    if (mode == Mode::kVerify) {
        const bool good = verifies(text);
        if (!printLine(good ? "ok" : "bad")) return Outcome::kFailed;
        return good ? Outcome::kGood : Outcome::kBad;
    }
    char *out = mode == Mode::kSign ? ruxo::signing::signParams(text)
                                    : ruxo::signing::canonicalString(text);
    if (out == nullptr) {
        fputs("ruxo-sign: out of memory\n", stderr);
        return Outcome::kFailed;
    }
    const bool printed = printLine(out);
    free(out);
    return printed ? Outcome::kGood : Outcome::kFailed;
}

// Reads standard input line by line (the '\n' is not part of the string).
// Returns false on a read error or a line with a zero byte, which no
// parameter string can hold.
bool handleLines(Mode mode, bool *allGood) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    unsigned long lineNumber = 0;
    bool ok = true;
    while ((length = getline(&line, &capacity, stdin)) != -1) {
        ++lineNumber;
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (memchr(line, '\0', static_cast<size_t>(length)) != nullptr) {
            fprintf(stderr, "ruxo-sign: line %lu holds a zero byte\n", lineNumber);
            ok = false;
            break;
        }
        const Outcome outcome = handle(mode, line);
        if (outcome == Outcome::kFailed) {
            ok = false;
            break;
        }
        if (outcome == Outcome::kBad) *allGood = false;
    }
    if (ok && ferror(stdin)) {
        fputs("ruxo-sign: cannot read standard input\n", stderr);
        ok = false;
    }
    free(line);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    Mode mode = Mode::kSign;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        const char *option = argv[first];
        if (strcmp(option, "--") == 0) {
            ++first;
            break;
        }
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(option, "--canonical") == 0 && mode == Mode::kSign) {
            mode = Mode::kCanonical;
        } else if (strcmp(option, "--verify") == 0 && mode == Mode::kSign) {
            mode = Mode::kVerify;
        } else {
            fprintf(stderr, "ruxo-sign: unknown or repeated option '%s'\n\n%s", option, kUsage);
            return 2;
        }
    }

    bool allGood = true;
    bool ok = true;
    if (first == argc) {
        ok = handleLines(mode, &allGood);
    } else {
        for (int i = first; i < argc && ok; ++i) {
            const Outcome outcome = handle(mode, argv[i]);
            if (outcome == Outcome::kFailed) ok = false;
            if (outcome == Outcome::kBad) allGood = false;
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("ruxo-sign: cannot write standard output\n", stderr);
        ok = false;
    }
    return ok && allGood ? 0 : 1;
}
