// Reading and writing the published vector files: hex fields, whole files,
// the vectors' key file.
#ifndef RUXO_TESTS_SERVER_VECTOR_FILES_H
#define RUXO_TESTS_SERVER_VECTOR_FILES_H

#include <functional>
#include <string>
#include <vector>

namespace ruxo_test {

// Lower-case hex of whole bytes into *out; false for anything else.
bool fromLowerHex(const std::string &hex, std::string *out);

// The whole file, as bytes; false when it cannot be read.
bool readWholeFile(const char *path, std::string *out);

// Writes the whole file; false (after saying so on stderr) when it cannot.
bool writeWholeFile(const char *path, const std::string &contents);

// The key file by the build setting's rules: 28 bytes, no 0x00, no 0xFF.
// Says why on stderr when it is refused.
bool readVectorsKey(const char *path, std::string *key);

// The library's signed string of params under the key bytes given at run
// time; false when it runs out of memory.
bool librarySigned(const std::string &params, const std::string &key, std::string *out);

// The tab-separated fields of one line.
std::vector<std::string> tabFields(const std::string &line);

// One line of a vectors file after its header: its number (the header is
// line 1) and its tab-separated fields.
struct VectorLine {
    size_t number;
    std::vector<std::string> fields;
};

// The lines of `file` after its header; `fail` is told, and the lines are
// still given, when the first line is not `header` or the file does not end
// with a newline.
std::vector<VectorLine> vectorLines(const std::string &file, const char *header,
                                    const std::function<void(const std::string &)> &fail);

// True when name is lower-case letters, digits and '_', and not empty.
bool isVectorName(const std::string &name);

// A key of a vectors program: its file's name, without the folders, and its
// 28 bytes.
struct VectorsKey {
    std::string name;
    std::string bytes;
};

// The command line of a vectors program that takes `keyFiles` key files:
// "write KEY_FILE... OUT_FILE" writes the file that `generate` makes with the
// keys (false: nothing is written), "check KEY_FILE... VECTORS_FILE" returns
// what `check` returns for the file's path and contents. Exit status 2 for a
// usage error or a refused key file, 1 for a vectors file that cannot be read.
using VectorsCheck = std::function<int(const std::vector<VectorsKey> &keys, const char *path,
                                       const std::string &file)>;
int vectorsMain(
    int argc, char **argv, size_t keyFiles,
    const std::function<bool(const std::vector<VectorsKey> &keys, std::string *file)> &generate,
    const VectorsCheck &check);

// The same with one key file.
int vectorsMain(
    int argc, char **argv, const std::function<bool(const std::string &key, std::string *file)> &generate,
    const std::function<int(const std::string &key, const char *path, const std::string &file)> &check);

}  // namespace ruxo_test

#endif
