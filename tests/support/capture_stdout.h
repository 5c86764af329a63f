// Capturing what code writes to standard output, through stdout or fd 1.
#ifndef RUXO_TESTS_SUPPORT_CAPTURE_STDOUT_H
#define RUXO_TESTS_SUPPORT_CAPTURE_STDOUT_H

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace ruxo_test {

// Runs fn() with file descriptor 1 sent to a temporary file and returns the
// bytes written to it (stdout is flushed before and after).
template <typename Fn>
std::string captureStdout(Fn &&fn) {
    fflush(stdout);
    FILE *sink = tmpfile();
    if (sink == nullptr) throw std::runtime_error("tmpfile failed");
    const int saved = dup(1);
    if (saved < 0 || dup2(fileno(sink), 1) < 0) throw std::runtime_error("cannot redirect fd 1");
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::string out;
    rewind(sink);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, sink)) > 0) out.append(chunk, got);
    fclose(sink);
    return out;
}

}  // namespace ruxo_test

#endif
