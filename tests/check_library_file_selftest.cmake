# Runs check_library_file.cmake on a library built to break every rule and
# requires it to fail, with a "FAIL <check>:" line for each check in EXPECT.
# Run as: cmake -DEXPECT=a;b;... -DCHECKER=... <checker's -D arguments> -P this
cmake_minimum_required(VERSION 3.22)

foreach(var EXPECT CHECKER LIBRARY EXPORTS READELF NM FORTIFIED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_library_file_selftest: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DLIBRARY=${LIBRARY}" "-DEXPORTS=${EXPORTS}"
          "-DREADELF=${READELF}" "-DNM=${NM}" "-DFORTIFIED=${FORTIFIED}"
          -P "${CHECKER}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(report "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the checks passed an unhardened library:\n${report}")
endif()
set(not_caught "")
foreach(check IN LISTS EXPECT)
  if(NOT report MATCHES "FAIL ${check}:")
    list(APPEND not_caught "${check}")
  endif()
endforeach()
if(not_caught)
  message(FATAL_ERROR "these checks did not catch their fault: ${not_caught}\n${report}")
endif()
message(STATUS "every check caught its fault:\n${report}")
