/*
 * Loads a fixed-length binary key from a file and refuses it unless its size and bytes pass the
 * checks. Reading goes through a stack buffer to the end of the file, so the size message can give
 * the true total. Once the file is open, every refusal wipes the caller's key first; if it cannot
 * be opened, the key is left untouched.
 */
#include "tools/key_file.h"

#include <errno.h>
#include <string.h>

#include "common/secure_wipe.h"

namespace ruxo {
namespace tool {

using signing::kKeyLength;

bool readKeyFile(const char *path, unsigned char key[kKeyLength], FILE *messages,
                 const char *prefix) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        if (errno == ENOENT) {
            fprintf(messages, "%sno such file: %s\n", prefix, path);
        } else {
            fprintf(messages, "%scannot read %s: %s\n", prefix, path, strerror(errno));
        }
        return false;
    }
    // Count every byte but keep only the first 28.
    unsigned char chunk[256];
    unsigned long long size = 0;
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) != 0) {
        if (size < kKeyLength) {
            // Reads may come back short: after 10 bytes, 18 are still wanted. Once 28 are stored,
            // later bytes only add to size, so the copy never runs past key.
            const size_t wanted = kKeyLength - static_cast<size_t>(size);
            memcpy(key + size, chunk, got < wanted ? got : wanted);
        }
        size += got;
    }
    secureWipe(chunk, sizeof chunk);
    const bool readFailed = ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int readError = errno;
    fclose(file);
    if (readFailed) {
        fprintf(messages, "%scannot read %s: %s\n", prefix, path, strerror(readError));
        secureWipe(key, kKeyLength);
        return false;
    }
    if (size != kKeyLength) {
        fprintf(messages,
                "%s%s holds %llu bytes; the signing key is exactly 28 bytes (a trailing newline "
                "is the usual cause of 29).\n",
                prefix, path, size);
        secureWipe(key, kKeyLength);
        return false;
    }
    for (size_t offset = 0; offset < kKeyLength; ++offset) {
        if (key[offset] == 0x00) {
            fprintf(messages, "%s%s has a 0x00 byte at offset %zu; key bytes must not be zero.\n",
                    prefix, path, offset);
        } else if (key[offset] == 0xFF) {
            fprintf(messages,
                    "%s%s has a 0xFF byte at offset %zu; such a byte would cut the stored key "
                    "short, so it is refused.\n",
                    prefix, path, offset);
        } else {
            // A good byte skips the wipe and return below, which both refusals share; the first
            // bad byte ends the check.
            continue;
        }
        secureWipe(key, kKeyLength);
        return false;
    }
    // Only a warning, since 0x0A and 0x0D are valid key bytes.
    const unsigned char last = key[kKeyLength - 1];
    if (last == '\n' || last == '\r') {
        fprintf(messages,
                "%swarning: %s ends in a line-ending byte (0x%02X) at offset 27; if the key is "
                "27 bytes and a newline, write it without the newline.\n",
                prefix, path, last);
    }
    return true;
}

}  // namespace tool
}  // namespace ruxo
