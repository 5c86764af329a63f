#!/usr/bin/env bash
# Writes vectors/signing-vectors.tsv, vectors/strict-vectors.tsv and
# vectors/ring-vectors.tsv from the library: builds the dev preset's vectors
# tools and runs them with the vectors' own test keys. Run it after changing
# a case list (tests/server/signing_vectors.cpp, strict_vectors.cpp,
# ring_vectors.cpp), and commit the result; the test suite
# (signing_vectors_library, strict_vectors_library, ring_vectors_library,
# server_vectors) fails while a committed file differs from what this writes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target ruxo_signing_vectors ruxo_strict_vectors ruxo_ring_vectors -j "$(nproc)"
build/dev/server/ruxo_signing_vectors write vectors/test-signing.key vectors/signing-vectors.tsv
build/dev/server/ruxo_signing_vectors check vectors/test-signing.key vectors/signing-vectors.tsv
build/dev/server/ruxo_strict_vectors write vectors/test-signing.key vectors/strict-vectors.tsv
build/dev/server/ruxo_strict_vectors check vectors/test-signing.key vectors/strict-vectors.tsv
build/dev/server/ruxo_ring_vectors write vectors/test-signing.key vectors/test-signing-2.key vectors/ring-vectors.tsv
build/dev/server/ruxo_ring_vectors check vectors/test-signing.key vectors/test-signing-2.key vectors/ring-vectors.tsv
