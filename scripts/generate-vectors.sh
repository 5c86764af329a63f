#!/usr/bin/env bash
# Writes vectors/signing-vectors.tsv, vectors/strict-vectors.tsv and
# vectors/ring-vectors.tsv from the library, and vectors/http-vectors.tsv
# from the signature check: builds the dev preset's vectors tools and runs
# them with the vectors' own test keys. Run it after changing a case list
# (tests/server/signing_vectors.cpp, tests/server/strict_vectors.cpp,
# tests/server/ring_vectors.cpp, tests/http/java/com/ruxo/sales/http/
# HttpVectors.java), and commit the result; the test suite
# (signing_vectors_library, strict_vectors_library, ring_vectors_library,
# server_vectors, http_vectors) fails while a committed file differs from
# what this writes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target ruxo_signing_vectors ruxo_strict_vectors ruxo_ring_vectors ruxo_http_tests -j "$(nproc)"
build/dev/server/ruxo_signing_vectors write vectors/test-signing.key vectors/signing-vectors.tsv
build/dev/server/ruxo_signing_vectors check vectors/test-signing.key vectors/signing-vectors.tsv
build/dev/server/ruxo_strict_vectors write vectors/test-signing.key vectors/strict-vectors.tsv
build/dev/server/ruxo_strict_vectors check vectors/test-signing.key vectors/strict-vectors.tsv
build/dev/server/ruxo_ring_vectors write vectors/test-signing.key vectors/test-signing-2.key vectors/ring-vectors.tsv
build/dev/server/ruxo_ring_vectors check vectors/test-signing.key vectors/test-signing-2.key vectors/ring-vectors.tsv
http_classpath=build/dev/tests/http/ruxo-http-tests.jar:build/dev/ruxo-verify.jar:build/dev/ruxo-servlet.jar:build/dev/ruxo-okhttp.jar
java -cp "$http_classpath" com.ruxo.sales.http.HttpVectors write vectors/test-signing.key vectors/http-vectors.tsv
java -cp "$http_classpath" com.ruxo.sales.http.HttpVectors check vectors/test-signing.key vectors/http-vectors.tsv
