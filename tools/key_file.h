// Reading a signing key given at run time (ruxo-sign --key-file).
#ifndef RUXO_TOOLS_KEY_FILE_H
#define RUXO_TOOLS_KEY_FILE_H

#include <stdio.h>

#include "signing/signing_key.h"

namespace ruxo {
namespace tool {

// Reads the key file at `path` into key[0, 28) by the rules of the build's
// RUXO_SIGNING_KEY_FILE setting: exactly 28 bytes, none of them 0x00 or
// 0xFF. Returns false when the file is refused, after writing one line
// saying why to `messages`, each line starting with `prefix`. A 28th byte
// that is a line ending is accepted with a warning line. Messages name the
// file, sizes and offsets, never key bytes. Every buffer that held bytes of
// the file is wiped; the caller wipes `key` at its last use.
bool readKeyFile(const char *path, unsigned char key[signing::kKeyLength], FILE *messages,
                 const char *prefix);

}  // namespace tool
}  // namespace ruxo

#endif
