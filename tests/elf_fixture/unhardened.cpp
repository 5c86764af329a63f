// A shared library built without any of the shipped library's hardening,
// exporting the wrong symbols and needing the C++ runtime. The library-file
// checks are run on it and must reject it on every count.
#include <stddef.h>
#include <string.h>

#include <new>

// A local array and a copy of unknown length: what stack protection and
// _FORTIFY_SOURCE would guard if they were on.
extern "C" size_t ruxo_fixture_copy(const char *text, size_t length) {
    char buffer[64];
    memcpy(buffer, text, length);
    return strlen(buffer);
}

// Needs operator new[] from the C++ runtime.
extern "C" char *ruxo_fixture_allocate(size_t length) { return new char[length]; }
