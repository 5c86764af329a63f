#!/usr/bin/env bash
# Writes vectors/signing-vectors.tsv from the library: builds the dev preset's
# vectors tool and runs it with the vectors' own test key. Run it after
# changing the case list in tests/server/signing_vectors.cpp, and commit the
# result; the test suite (signing_vectors_library, server_vectors) fails
# while the committed file differs from what this writes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target ruxo_signing_vectors -j "$(nproc)"
build/dev/server/ruxo_signing_vectors write vectors/test-signing.key vectors/signing-vectors.tsv
build/dev/server/ruxo_signing_vectors check vectors/test-signing.key vectors/signing-vectors.tsv
