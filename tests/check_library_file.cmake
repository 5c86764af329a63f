# Checks the built library file:
#  - it exports exactly the interface (EXPORTS), nothing more or less;
#  - its NEEDED list holds only the C library (no C++ runtime, no libgcc_s).
# Run as: cmake -DLIBRARY=... -DEXPORTS=a;b;... -DREADELF=... -DNM=... -P this

foreach(var LIBRARY EXPORTS READELF NM)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_library_file: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" nm_lines "${nm_out}")
set(exported "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  message(FATAL_ERROR "exported symbols differ from the interface\n"
                      "  not in the interface: ${extra}\n  missing: ${missing}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}"
                OUTPUT_VARIABLE dyn_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dyn_out}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
  if(NOT lib MATCHES "^(libc\\.so(\\.[0-9]+)?|libdl\\.so(\\.[0-9]+)?|libm\\.so(\\.[0-9]+)?)$")
    message(FATAL_ERROR "the library needs ${lib}; only the C library is allowed")
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entry found: expected the C library")
endif()
message(STATUS "exports: ${exported}")
message(STATUS "needed: ${needed}")
