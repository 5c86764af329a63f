# Sanitizer builds: RUXO_SANITIZE names the sanitizers (as -fsanitize= takes
# them) for every target of the build. Reports are never recovered from: the
# first one ends the process with a failure, so no test can pass over it.
#
# RUXO_BUILD_FUZZERS also instruments every target for libFuzzer's coverage
# feedback; only the fuzz targets themselves link libFuzzer's main.

if(RUXO_SANITIZE)
  add_compile_options(-fsanitize=${RUXO_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${RUXO_SANITIZE})
endif()

if(RUXO_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RUXO_BUILD_FUZZERS needs Clang (libFuzzer); "
                        "configure with CMAKE_CXX_COMPILER=clang++-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang links the sanitizer runtime into executables only, so the shared
  # library leaves those symbols for the executable that loads it.
  list(REMOVE_ITEM RUXO_LIBRARY_LINK_OPTIONS -Wl,--no-undefined)
endif()

# _FORTIFY_SOURCE's checked string functions hide accesses from the
# sanitizers' own checks; sanitized builds go without them.
list(REMOVE_ITEM RUXO_LIBRARY_COMPILE_DEFINITIONS _FORTIFY_SOURCE=2)
