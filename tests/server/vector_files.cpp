#include "tests/server/vector_files.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "signing/signing_key.h"

namespace ruxo_test {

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
    out.close();
    if (!out) fprintf(stderr, "cannot write %s\n", path);
    return static_cast<bool>(out);
}

bool readVectorsKey(const char *path, std::string *key) {
    if (!readWholeFile(path, key)) {
        fprintf(stderr, "cannot read the key file %s\n", path);
        return false;
    }
    if (key->size() != ruxo::signing::kKeyLength ||
        key->find_first_of(std::string("\x00\xff", 2)) != std::string::npos) {
        fprintf(stderr, "%s is not a signing key: 28 bytes, none of them 0x00 or 0xFF\n", path);
        return false;
    }
    return true;
}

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

int vectorsMain(int argc, char **argv,
                const std::function<bool(const std::string &key, std::string *file)> &generate,
                const std::function<int(const std::string &key, const char *path)> &check) {
    if (argc != 4 || (strcmp(argv[1], "write") != 0 && strcmp(argv[1], "check") != 0)) {
        fprintf(stderr,
                "usage: %s write KEY_FILE OUT_FILE\n"
                "       %s check KEY_FILE VECTORS_FILE\n",
                argv[0], argv[0]);
        return 2;
    }
    std::string key;
    if (!readVectorsKey(argv[2], &key)) return 2;
    if (strcmp(argv[1], "check") == 0) return check(key, argv[3]);

    std::string file;
    if (!generate(key, &file) || !writeWholeFile(argv[3], file)) return 1;
    printf("wrote %s\n", argv[3]);
    return 0;
}

}  // namespace ruxo_test
