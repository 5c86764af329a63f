// ruxo-sign: signs, shows the canonical form of, or verifies parameter
// strings, with keys given at run time (--key-file, repeated for a ring of
// keys, newest first) or, in a development build, with the key the build
// holds. No key is ever printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/constant_time.h"
#include "common/heap_buffer.h"
#include "common/secure_wipe.h"
#include "signing/signed_string.h"
#include "tools/key_file.h"
#include "tools/parameters_json.h"
#include "tools/strict_form.h"
#if RUXO_TOOL_DEFAULT_KEY
#include "signing/builtin_key.h"
#endif

namespace {

using ruxo::signing::kKeyLength;
using ruxo::signing::kSignatureHexLength;
using ruxo::signing::kSignatureMarker;
using ruxo::signing::kSignatureMarkerLength;
using ruxo::signing::SigningKey;

const char kUsage[] =
    "usage: ruxo-sign [--key-file FILE]... [PARAMS...]\n"
    "       ruxo-sign [--key-file FILE]... --canonical [PARAMS...]\n"
    "       ruxo-sign [--key-file FILE]... --verify [--strict] [SIGNED...]\n"
    "       ruxo-sign [--key-file FILE]... --parameters [SIGNED...]\n"
    "       ruxo-sign --help | -h | --version\n"
    "\n"
    "Signs each PARAMS argument (key=value pairs joined by '&') and prints the\n"
    "signed string: PARAMS, '&SIGN=' and the 32-digit lower-case MD5 signature.\n"
    "\n"
    "  --canonical      print the canonical string (pairs ordered by key and\n"
    "                   joined) without the key: what a server compares against.\n"
    "  --verify         split each SIGNED string at its last '&SIGN=' and print\n"
    "                   'ok' when exactly 32 lower-case hex digits follow and they\n"
    "                   are the signature of the part before it, else 'bad'.\n"
    "  --strict         with --verify: also print 'bad' unless the part before the\n"
    "                   signature is in strict form: empty, or '&'-separated\n"
    "                   segments that each hold exactly one '=' after a non-empty\n"
    "                   key, whose keys decode ('+' a space, %XX a byte) to UTF-8,\n"
    "                   are all distinct and are not 'SIGN'. What a server should\n"
    "                   use.\n"
    "  --parameters     verify strictly, and print each good string's pairs,\n"
    "                   decoded, as one line of JSON in request order (an object of\n"
    "                   strings, ASCII only); 'bad' for the others.\n"
    "  --key-file FILE  sign and verify with the key in FILE: exactly 28 bytes, no\n"
    "                   0x00 or 0xFF byte, no trailing newline. The key is never\n"
    "                   printed. Repeat it for each key of a ring, newest first,\n"
    "                   each a different key: signing uses the first, and with\n"
    "                   two or more --verify prints 'ok N' when the N-th key\n"
    "                   verified the string.\n"
    "  --help, -h       print this text.\n"
    "  --version        print 'ruxo-sign' and this version.\n"
    "  --              end of options.\n"
    "\n"
    "Options come before the first string: from the first string on (or after\n"
    "'--') every argument is a string, even one that begins with '-'.\n"
    "\n"
    "With no strings, each line of standard input is one string. The line's '\\n'\n"
    "is not part of it, nor a '\\r' just before the '\\n'; an empty line is the\n"
    "empty string, which is signed too. A line that holds a zero byte is reported\n"
    "and skipped. --verify with no strings at all is an error.\n"
    "\n"
    "Exit status: 0 success; 1 a bad signature, a skipped line, nothing to\n"
    "verify, or an error; 2 a usage error (including a refused key file).\n";

#if RUXO_TOOL_DEFAULT_KEY
const char kKeyNote[] =
    "\nWithout --key-file this development build signs with the key it was built\n"
    "with (the development key or a test key).\n";
#else
const char kKeyNote[] =
    "\nThis build carries no signing key: signing and verifying need --key-file.\n";
#endif

const char kKeyFilePrefix[] = "ruxo-sign: --key-file: ";

enum class Mode { kSign, kCanonical, kVerify, kParameters };

struct Options {
    Mode mode = Mode::kSign;
    bool strict = false;
    const char **keyFiles = nullptr;  // room for argc names
    size_t keyFileCount = 0;
    int firstString = 0;  // index in argv of the first string
};

// The keys that verify, newest first; the first signs.
struct KeyRing {
    const SigningKey *keys;
    size_t count;
};

// What handling the strings came to.
struct Tally {
    unsigned long strings = 0;  // strings taken, skipped lines included
    bool allGood = true;        // every string handled, and for --verify ok
    bool failed = false;        // an I/O or memory error: stop
};

int usageError(const char *format, const char *argument) {
    fputs("ruxo-sign: ", stderr);
    fprintf(stderr, format, argument);
    fputs("\n\n", stderr);
    fputs(kUsage, stderr);
    return 2;
}

// Parses the options; returns -1 to go on, else the exit status.
int parseOptions(int argc, char **argv, Options *options) {
    bool modeGiven = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char *option = argv[i];
        if (strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
            fputs(kUsage, stdout);
            fputs(kKeyNote, stdout);
            return 0;
        }
        if (strcmp(option, "--version") == 0) {
            fputs("ruxo-sign " RUXO_VERSION "\n", stdout);
            return 0;
        }
        if (strcmp(option, "--canonical") == 0 || strcmp(option, "--verify") == 0 ||
            strcmp(option, "--parameters") == 0) {
            if (modeGiven) return usageError("unknown or repeated option '%s'", option);
            modeGiven = true;
            options->mode = option[2] == 'c'   ? Mode::kCanonical
                            : option[2] == 'v' ? Mode::kVerify
                                               : Mode::kParameters;
        } else if (strcmp(option, "--strict") == 0 && !options->strict) {
            options->strict = true;
        } else if (strcmp(option, "--key-file") == 0) {
            if (i + 1 == argc) return usageError("%s needs a FILE", option);
            options->keyFiles[options->keyFileCount++] = argv[++i];
        } else {
            return usageError("unknown or repeated option '%s'", option);
        }
    }
    if (options->strict && options->mode != Mode::kVerify) {
        return usageError("%s applies only with --verify", "--strict");
    }
    options->firstString = i;
    return -1;
}

bool printLine(const char *text, size_t n) {
    return fwrite(text, 1, n, stdout) == n && fputc('\n', stdout) != EOF;
}

bool isLowerHex(const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The place of the last "&SIGN=" in text[0, n), or NULL.
const char *lastMarker(const char *text, size_t n) {
    for (size_t at = n >= kSignatureMarkerLength ? n - kSignatureMarkerLength + 1 : 0; at-- > 0;) {
        if (memcmp(text + at, kSignatureMarker, kSignatureMarkerLength) == 0) return text + at;
    }
    return nullptr;
}

enum class Verdict { kGood, kBad, kNoMemory };

// Verifies signedText[0, n) against each key of the ring, newest first; on
// kGood, *keyIndex is the index of the first key that signed it. With
// `strict`, the part before the signature must be in strict form, checked
// before anything is digested; its pairs are then left in *pairs (*count of
// them).
Verdict verify(const char *signedText, size_t n, const KeyRing &ring, bool strict,
               ruxo::HeapBuffer<ruxo::tool::PairSpan> *pairs, size_t *count, size_t *keyIndex) {
    const char *marker = lastMarker(signedText, n);
    if (marker == nullptr) return Verdict::kBad;
    const size_t paramsLength = static_cast<size_t>(marker - signedText);
    const char *digits = marker + kSignatureMarkerLength;
    if (n - paramsLength - kSignatureMarkerLength != kSignatureHexLength ||
        !isLowerHex(digits, kSignatureHexLength)) {
        return Verdict::kBad;
    }
    if (strict) {
        switch (ruxo::tool::readStrictForm(signedText, paramsLength, pairs, count)) {
            case ruxo::tool::Form::kStrict: break;
            case ruxo::tool::Form::kNotStrict: return Verdict::kBad;
            case ruxo::tool::Form::kNoMemory: return Verdict::kNoMemory;
        }
    }

    ruxo::HeapBuffer<char> params(ruxo::HeapBuffer<char>::allocate(paramsLength + 1));
    if (!params) return Verdict::kNoMemory;
    memcpy(params.get(), signedText, paramsLength);
    params.get()[paramsLength] = '\0';
    for (size_t k = 0; k < ring.count; ++k) {
        ruxo::HeapBuffer<char> expected(ruxo::signing::signParams(params.get(), ring.keys[k]));
        if (!expected) return Verdict::kNoMemory;
        const char *expectedDigits = expected.get() + paramsLength + kSignatureMarkerLength;
        if (ruxo::constantTimeEqual(digits, expectedDigits, kSignatureHexLength)) {
            *keyIndex = k;
            return Verdict::kGood;
        }
    }
    return Verdict::kBad;
}

// The line --verify or --parameters prints for signedText[0, n): "ok" (with
// two or more key files "ok N", the N-th having verified it), the pairs' JSON,
// or "bad". Returns false when memory ran out, after saying so.
bool printVerdict(const Options &options, const KeyRing &ring, const char *text, size_t n,
                  Tally *tally) {
    ruxo::HeapBuffer<ruxo::tool::PairSpan> pairs;
    size_t count = 0;
    size_t keyIndex = 0;
    const bool parameters = options.mode == Mode::kParameters;
    const Verdict verdict =
        verify(text, n, ring, options.strict || parameters, &pairs, &count, &keyIndex);
    ruxo::HeapBuffer<char> json(verdict == Verdict::kGood && parameters
                                    ? ruxo::tool::parametersJson(text, pairs.get(), count)
                                    : nullptr);
    if (verdict == Verdict::kNoMemory || (verdict == Verdict::kGood && parameters && !json)) {
        fputs("ruxo-sign: out of memory\n", stderr);
        return false;
    }
    if (verdict == Verdict::kBad) tally->allGood = false;
    char numbered[32];
    snprintf(numbered, sizeof numbered, "ok %zu", keyIndex + 1);
    const char *line = verdict == Verdict::kBad   ? "bad"
                       : parameters               ? json.get()
                       : options.keyFileCount > 1 ? numbered
                                                  : "ok";
    if (!printLine(line, strlen(line))) tally->failed = true;
    return true;
}

// Handles one string (text[0, n), zero-terminated at n) and prints its line.
void handle(const Options &options, const KeyRing &ring, const char *text, size_t n,
            Tally *tally) {
    ++tally->strings;
    if (options.mode == Mode::kVerify || options.mode == Mode::kParameters) {
        if (!printVerdict(options, ring, text, n, tally)) tally->failed = true;
        return;
    }
    ruxo::HeapBuffer<char> out(options.mode == Mode::kSign
                                   ? ruxo::signing::signParams(text, ring.keys[0])
                                   : ruxo::signing::canonicalString(text));
    if (!out) {
        fputs("ruxo-sign: out of memory\n", stderr);
        tally->failed = true;
        return;
    }
    if (!printLine(out.get(), strlen(out.get()))) tally->failed = true;
}

// Each line of standard input is one string, without its "\n" or "\r\n".
// A line with a zero byte, which no parameter string can hold, is reported
// and skipped; the rest are still handled.
void handleLines(const Options &options, const KeyRing &ring, Tally *tally) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t read;
    unsigned long lineNumber = 0;
    while (!tally->failed && (read = getline(&line, &capacity, stdin)) != -1) {
        ++lineNumber;
        size_t length = static_cast<size_t>(read);
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        }
        if (memchr(line, '\0', length) != nullptr) {
            fprintf(stderr, "ruxo-sign: line %lu holds a zero byte; skipped\n", lineNumber);
            ++tally->strings;
            tally->allGood = false;
            continue;
        }
        handle(options, ring, line, length, tally);
    }
    if (!tally->failed && ferror(stdin)) {
        fputs("ruxo-sign: cannot read standard input\n", stderr);
        tally->failed = true;
    }
    free(line);
}

// Reads the key files into keyBytes (28 bytes each) and points keys at them.
// Returns false after saying why on stderr: a file is refused, or two hold
// the same key (a ring's keys are distinct, and a key given twice is most
// likely a file copied where a new key was meant). The caller wipes keyBytes
// either way.
bool readKeyFiles(const Options &options, unsigned char *keyBytes, SigningKey *keys) {
    for (size_t k = 0; k < options.keyFileCount; ++k) {
        unsigned char *key = keyBytes + k * kKeyLength;
        if (!ruxo::tool::readKeyFile(options.keyFiles[k], key, stderr, kKeyFilePrefix)) return false;
        for (size_t earlier = 0; earlier < k; ++earlier) {
            if (ruxo::constantTimeEqual(key, keyBytes + earlier * kKeyLength, kKeyLength)) {
                fprintf(stderr, "%s%s holds the same key as %s; each key file must hold a different key.\n",
                        kKeyFilePrefix, options.keyFiles[k], options.keyFiles[earlier]);
                return false;
            }
        }
        keys[k] = SigningKey::plain(key);
    }
    return true;
}

// Handles every string, from the arguments or standard input; returns the
// exit status.
int handleAll(const Options &options, const KeyRing &ring, int argc, char **argv) {
    Tally tally;
    if (options.firstString == argc) {
        handleLines(options, ring, &tally);
    } else {
        for (int i = options.firstString; i < argc && !tally.failed; ++i) {
            handle(options, ring, argv[i], strlen(argv[i]), &tally);
        }
    }
    const bool verifying = options.mode == Mode::kVerify || options.mode == Mode::kParameters;
    if (!tally.failed && verifying && tally.strings == 0) {
        fputs("ruxo-sign: nothing to verify\n", stderr);
        tally.allGood = false;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("ruxo-sign: cannot write standard output\n", stderr);
        tally.failed = true;
    }
    return !tally.failed && tally.allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    ruxo::HeapBuffer<const char *> keyFiles(
        ruxo::HeapBuffer<const char *>::allocate(static_cast<size_t>(argc)));
    if (!keyFiles) {
        fputs("ruxo-sign: out of memory\n", stderr);
        return 1;
    }
    Options options;
    options.keyFiles = keyFiles.get();
    const int parsed = parseOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;

    const size_t keyCount = options.keyFileCount > 0 ? options.keyFileCount : 1;
    ruxo::HeapBuffer<unsigned char> keyBytes(
        ruxo::HeapBuffer<unsigned char>::allocate(keyCount * kKeyLength));
    ruxo::HeapBuffer<SigningKey> keys(ruxo::HeapBuffer<SigningKey>::allocate(keyCount));
    if (!keyBytes || !keys) {
        fputs("ruxo-sign: out of memory\n", stderr);
        return 1;
    }
    memset(keyBytes.get(), 0, keyCount * kKeyLength);
    keys.get()[0] = SigningKey::plain(keyBytes.get());
    if (options.keyFileCount > 0) {
        if (!readKeyFiles(options, keyBytes.get(), keys.get())) {
            ruxo::secureWipe(keyBytes.get(), keyCount * kKeyLength);
            return 2;
        }
    } else if (options.mode != Mode::kCanonical) {
#if RUXO_TOOL_DEFAULT_KEY
        keys.get()[0] = ruxo::signing::builtinKey();
#else
        fputs("ruxo-sign: this build carries no signing key; give one with --key-file FILE\n",
              stderr);
        return 2;
#endif
    }

    const int status = handleAll(options, KeyRing{keys.get(), keyCount}, argc, argv);
    ruxo::secureWipe(keyBytes.get(), keyCount * kKeyLength);
    return status;
}
