# Compile and link settings for the shipped library.
#
# RUXO_LIBRARY_COMPILE_OPTIONS / _DEFINITIONS / _LINK_OPTIONS are applied to
# the library's own code. The C++ runtime is never needed: no exceptions, no
# RTTI, no thread-safe statics (no __cxa_guard_*). RUXO_LIBRARY_FORTIFIED
# tells the tests whether _FORTIFY_SOURCE is in effect (optimised
# configurations).

set(RUXO_LIBRARY_COMPILE_OPTIONS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fstack-protector-strong)

# The library uses C headers only, so it builds with Android's ANDROID_STL
# `none`, which offers no C++ standard headers at all. Every build enforces
# that: a C++ standard header in the library's code fails to compile.
list(APPEND RUXO_LIBRARY_COMPILE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>)

# CI presets turn the library's warnings into errors, so a warning from
# either compiler (GCC here, Clang as in the Android NDK) fails the build.
option(RUXO_WARNINGS_AS_ERRORS "Treat warnings in the library's code as errors" OFF)
if(RUXO_WARNINGS_AS_ERRORS)
  list(APPEND RUXO_LIBRARY_COMPILE_OPTIONS -Werror)
endif()

# _FORTIFY_SOURCE needs optimisation. It follows the configuration being
# built, so a multi-config generator's Release build has it too.
# RUXO_LIBRARY_FORTIFIED is the matching ON/OFF, as a generator expression.
set(ruxo_optimised_configs "Release,MinSizeRel,RelWithDebInfo")
set(RUXO_LIBRARY_COMPILE_DEFINITIONS "$<$<CONFIG:${ruxo_optimised_configs}>:_FORTIFY_SOURCE=2>")
set(RUXO_LIBRARY_FORTIFIED "$<IF:$<CONFIG:${ruxo_optimised_configs}>,ON,OFF>")

# CMake links a C-linked target built from C++ objects with the C++
# compiler's implicit libraries (-lstdc++ -lm). --as-needed keeps them out of
# NEEDED unless something really uses them: Debian's GCC passes it by
# default, Clang does not.
set(RUXO_LIBRARY_LINK_OPTIONS
  -Wl,--as-needed
  -Wl,--no-undefined
  -Wl,-z,relro -Wl,-z,now
  -Wl,-z,noexecstack
  -Wl,--build-id
  -Wl,-z,max-page-size=16384)
