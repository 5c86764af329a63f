/*
 * Runs the command line of the vector programs and supplies the file, hex and line handling they
 * share. vectorsMain validates the arguments, loads each key file, and then either writes what the
 * program's generate callback makes or hands the existing file's bytes to its check callback.
 * Those callbacks come back here to sign with the library, split the file into tab-separated lines
 * and decode hex fields. Files are read and written in binary mode, because a check compares them
 * byte for byte.
 */
#include "tests/server/vector_files.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "common/heap_buffer.h"
#include "signing/signed_string.h"
#include "signing/signing_key.h"

namespace ruxo_test {

// An odd length leaves *out untouched, but a bad digit further on leaves the bytes decoded so far,
// so use *out just when the result is true. Empty input is valid and gives an empty string.
bool fromLowerHex(const std::string &hex, std::string *out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = hex[k];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else {
                return false;  // lower-case hex only
            }
            // For 3d the value goes from 3 to 3 * 16 + 13 = 61, the byte '='.
            value = value * 16 + digit;
        }
        out->push_back(static_cast<char>(value));
    }
    return true;
}

bool readWholeFile(const char *path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *out = all.str();
    return true;
}

bool writeWholeFile(const char *path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closing flushes the buffer, so a late failure such as a full disk shows in the stream state
    // tested next.
    out.close();
    if (!out) fprintf(stderr, "cannot write %s\n", path);
    return static_cast<bool>(out);
}

bool readVectorsKey(const char *path, std::string *key) {
    if (!readWholeFile(path, key)) {
        fprintf(stderr, "cannot read the key file %s\n", path);
        return false;
    }
    // The size must match exactly, so a newline after the 28 bytes gets the file refused. The
    // explicit length 2 is needed because the set begins with 0x00, which would otherwise end the
    // literal at once.
    if (key->size() != ruxo::signing::kKeyLength ||
        key->find_first_of(std::string("\x00\xff", 2)) != std::string::npos) {
        fprintf(stderr, "%s is not a signing key: 28 bytes, none of them 0x00 or 0xFF\n", path);
        return false;
    }
    return true;
}

// The key goes on as a bare pointer without its length, so it must already have the size that
// readVectorsKey demands.
bool librarySigned(const std::string &params, const std::string &key, std::string *out) {
    ruxo::HeapBuffer<char> signedText(ruxo::signing::signParams(
        params.c_str(),
        ruxo::signing::SigningKey::plain(reinterpret_cast<const unsigned char *>(key.data()))));
    if (!signedText) return false;
    *out = signedText.get();
    return true;
}

// Empty fields are kept, so n tabs give n + 1 fields: a line ending in a tab has an empty last
// field, and an empty line has one empty field. Callers count on this when they test the number of
// columns.
std::vector<std::string> tabFields(const std::string &line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

std::vector<VectorLine> vectorLines(const std::string &file, const char *header,
                                    const std::function<void(const std::string &)> &fail) {
    if (file.empty() || file.back() != '\n') fail("the file does not end with a newline");
    std::vector<VectorLine> lines;
    std::istringstream in(file);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (number == 1) {
            if (line != header) fail("line 1: the header is not '" + std::string(header) + "'");
            continue;
        }
        lines.push_back(VectorLine{number, tabFields(line)});
    }
    return lines;
}

bool isVectorName(const std::string &name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

int vectorsMain(
    int argc, char **argv, size_t keyFiles,
    const std::function<bool(const std::vector<VectorsKey> &keys, std::string *file)> &generate,
    const VectorsCheck &check) {
    std::string keyArguments = "KEY_FILE";
    for (size_t k = 1; k < keyFiles; ++k) keyArguments += " KEY_FILE";
    // The 3 stands for the program name, the mode and the vectors file. The count is tested first,
    // so argv[1] is read when it is known to exist.
    if (static_cast<size_t>(argc) != keyFiles + 3 ||
        (strcmp(argv[1], "write") != 0 && strcmp(argv[1], "check") != 0)) {
        fprintf(stderr,
                "usage: %s write %s OUT_FILE\n"
                "       %s check %s VECTORS_FILE\n",
                argv[0], keyArguments.c_str(), argv[0], keyArguments.c_str());
        return 2;
    }
    std::vector<VectorsKey> keys;
    for (size_t k = 0; k < keyFiles; ++k) {
        const char *path = argv[2 + k];
        const char *slash = strrchr(path, '/');
        VectorsKey key{slash != nullptr ? slash + 1 : path, ""};
        if (!readVectorsKey(path, &key.bytes)) return 2;
        keys.push_back(key);
    }
    const char *path = argv[argc - 1];
    std::string contents;
    if (strcmp(argv[1], "check") == 0) {
        if (!readWholeFile(path, &contents)) {
            fprintf(stderr, "cannot read %s\n", path);
            return 1;
        }
        return check(keys, path, contents);
    }
    // The order matters: when generate fails, writeWholeFile is not called and an existing file is
    // not truncated.
    if (!generate(keys, &contents) || !writeWholeFile(path, contents)) return 1;
    printf("wrote %s\n", path);
    return 0;
}

int vectorsMain(
    int argc, char **argv, const std::function<bool(const std::string &key, std::string *file)> &generate,
    const std::function<int(const std::string &key, const char *path, const std::string &file)> &check) {
    // The lambdas may hold references to generate and check because they are used before this call
    // returns. keys[0] exists because the count passed is 1.
    return vectorsMain(
        argc, argv, 1,
        [&](const std::vector<VectorsKey> &keys, std::string *file) { return generate(keys[0].bytes, file); },
        [&](const std::vector<VectorsKey> &keys, const char *path, const std::string &file) {
            return check(keys[0].bytes, path, file);
        });
}

}  // namespace ruxo_test
