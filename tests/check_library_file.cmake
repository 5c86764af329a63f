# Checks a built library file with the target's readelf and nm:
#  exports          it exports exactly the interface (EXPORTS), nothing more or less;
#  needed           its NEEDED list holds only the C library and its loader;
#  cxx-runtime      it imports no C++ runtime or unwinder symbol;
#  page-alignment   every LOAD segment is aligned to a multiple of 16 KiB, so
#                   it loads on devices with 16 KiB pages;
#  relro            it has a GNU_RELRO segment;
#  bind-now         it is linked with BIND_NOW (with RELRO: a read-only GOT);
#  noexecstack      it has a GNU_STACK header without the execute flag;
#  build-id         it carries a GNU build ID;
#  stack-protector  it imports __stack_chk_fail, and every compilation unit
#                   whose producer records its options (GCC) was built with
#                   -fstack-protector-strong (or -all);
#  fortify          when FORTIFIED is ON: it imports a __*_chk routine, or its
#                   line tables name the C library's fortify headers.
# Every check runs; each failure prints "FAIL <check>: <why>" and the script
# ends with an error when any check failed.
# READELF is GNU readelf (binutils, any target): its --debug-dump is used.
# Run as: cmake -DLIBRARY=... -DEXPORTS=a;b;... -DREADELF=... -DNM=...
#               -DFORTIFIED=ON|OFF -P this

cmake_minimum_required(VERSION 3.22)

foreach(var LIBRARY EXPORTS READELF NM FORTIFIED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_library_file: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_library_file: no such file: ${LIBRARY}")
endif()

set(failures "")
# check_failed(CHECK WHY...): the pieces of WHY (no semicolons) make one line.
macro(check_failed check)
  string(CONCAT _why ${ARGN})
  message("FAIL ${check}: ${_why}")
  list(APPEND failures "${check}")
endmacro()

# Runs a tool on the library; its standard output lands in OUT_VAR.
function(run_tool out_var)
  execute_process(COMMAND ${ARGN} "${LIBRARY}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_library_file: '${ARGN}' failed on ${LIBRARY}: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Names of the dynamic symbols nm lists with OPTION (--defined-only or
# --undefined-only), without their version suffix.
function(dynamic_symbols out_var option)
  run_tool(nm_out "${NM}" -D ${option})
  string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>[@version]", address blank when undefined
    if(line MATCHES "^[0-9a-fA-F ]+ [A-Za-z] ([^ @]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# ---- exports ----------------------------------------------------------------
dynamic_symbols(exported --defined-only)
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
  list(JOIN extra ", " extra)
  list(JOIN missing ", " missing)
  check_failed(exports "exported symbols differ from the interface. Not in the "
                       "interface: [${extra}]. Missing: [${missing}]")
endif()

# ---- needed, cxx-runtime ----------------------------------------------------
run_tool(dyn_out "${READELF}" -dW)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${dyn_out}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
  # The C library, its math and dl parts, and the dynamic loader (on ARM the
  # stack-protector guard lives there).
  if(NOT lib MATCHES "^(libc|libdl|libm)\\.so(\\.[0-9]+)?$" AND
     NOT lib MATCHES "^ld-linux[-a-z0-9_]*\\.so\\.[0-9]+$")
    check_failed(needed "the library needs ${lib}, but only the C library is allowed")
  endif()
endforeach()
if(NOT needed)
  check_failed(needed "no NEEDED entry found: expected the C library")
endif()

dynamic_symbols(imported --undefined-only)
set(cxx_imports "")
foreach(sym IN LISTS imported)
  if(sym MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind_)" AND
     NOT sym STREQUAL "__cxa_finalize")  # the C library's, called by crtbegin
    list(APPEND cxx_imports "${sym}")
  endif()
endforeach()
if(cxx_imports)
  list(JOIN cxx_imports ", " cxx_imports)
  check_failed(cxx-runtime "imports C++ runtime symbols: ${cxx_imports}")
endif()

# ---- page-alignment, relro, noexecstack -------------------------------------
run_tool(ph_out "${READELF}" -lW)
string(REGEX MATCHALL "\n *[A-Z_]+ +0x[^\n]+" headers "${ph_out}")
set(load_count 0)
set(have_relro OFF)
set(stack_flags "")
foreach(header IN LISTS headers)
  string(STRIP "${header}" header)
  # TYPE OFFSET VIRTADDR PHYSADDR FILESIZ MEMSIZ FLAGS ALIGN
  if(NOT header MATCHES "^([A-Z_]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +([RWE ]*[RWE]) +(0x[0-9a-f]+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(flags "${CMAKE_MATCH_2}")
  set(align "${CMAKE_MATCH_3}")
  if(type STREQUAL "LOAD")
    math(EXPR load_count "${load_count} + 1")
    math(EXPR rest "${align} % 16384")
    if(align LESS 16384 OR NOT rest EQUAL 0)
      check_failed(page-alignment "a LOAD segment is aligned to ${align}, not a multiple of 16 KiB")
    endif()
  elseif(type STREQUAL "GNU_RELRO")
    set(have_relro ON)
  elseif(type STREQUAL "GNU_STACK")
    set(stack_flags "${flags}")
  endif()
endforeach()
if(load_count EQUAL 0)
  check_failed(page-alignment "no LOAD segment found in the program headers")
endif()
if(NOT have_relro)
  check_failed(relro "no GNU_RELRO segment (link with -z relro)")
endif()
if(stack_flags STREQUAL "")
  check_failed(noexecstack "no GNU_STACK header: the stack would be executable")
elseif(stack_flags MATCHES "E")
  check_failed(noexecstack "GNU_STACK is '${stack_flags}': the stack is executable")
endif()

# ---- bind-now -----------------------------------------------------------------
if(NOT dyn_out MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND
   NOT dyn_out MATCHES "\\(FLAGS_1\\)[^\n]*[: ]NOW")
  check_failed(bind-now "neither FLAGS BIND_NOW nor FLAGS_1 NOW (link with -z now)")
endif()

# ---- build-id -----------------------------------------------------------------
run_tool(notes_out "${READELF}" -nW)
if(NOT notes_out MATCHES "Build ID: [0-9a-f]+")
  check_failed(build-id "no GNU build ID note (link with --build-id)")
endif()

# ---- stack-protector ----------------------------------------------------------
if(NOT "__stack_chk_fail" IN_LIST imported)
  check_failed(stack-protector "__stack_chk_fail is not imported: no function is protected")
endif()
# Debug information is read only when there is some.
run_tool(sections_out "${READELF}" -SW)
set(have_debug_info OFF)
if(sections_out MATCHES "\\.debug_info")
  set(have_debug_info ON)
  run_tool(info_out "${READELF}" --debug-dump=info)
  string(REGEX MATCHALL "DW_AT_producer[^\n]*" producers "${info_out}")
  foreach(producer IN LISTS producers)
    if(producer MATCHES "GNU [A-Z]" AND
       NOT producer MATCHES " -fstack-protector-(strong|all)")
      string(REGEX REPLACE "^DW_AT_producer *: *(\\([^)]*\\): *)?" "" shown "${producer}")
      check_failed(stack-protector "a compilation unit was built without -fstack-protector-strong: ${shown}")
      break()
    endif()
  endforeach()
endif()

# ---- fortify --------------------------------------------------------------------
if(FORTIFIED)
  set(chk_imports ${imported})
  list(FILTER chk_imports INCLUDE REGEX "^__[a-z0-9_]+_chk$")
  set(fortified_headers OFF)
  if(have_debug_info)
    run_tool(line_out "${READELF}" --debug-dump=line)
    # glibc: bits/string_fortified.h, bits/stdio2.h, ...; bionic: bits/fortify/
    if(line_out MATCHES "(_fortified\\.h|stdio2\\.h|fortify/[a-z_]+\\.h)")
      set(fortified_headers ON)
    endif()
  endif()
  if(NOT chk_imports AND NOT fortified_headers)
    if(have_debug_info)
      check_failed(fortify "no __*_chk import and no fortified inline routine in the line "
                           "tables: not built with _FORTIFY_SOURCE")
    else()
      check_failed(fortify "no __*_chk import, and no debug information to show that "
                           "_FORTIFY_SOURCE was in effect (check a build with debug information)")
    endif()
  endif()
endif()

if(failures)
  list(REMOVE_DUPLICATES failures)
  message(FATAL_ERROR "${LIBRARY}: failed checks: ${failures}")
endif()
message(STATUS "exports: ${exported}")
message(STATUS "needed: ${needed}")
set(passed exports needed cxx-runtime page-alignment relro bind-now noexecstack
           build-id stack-protector)
if(FORTIFIED)
  list(APPEND passed fortify)
endif()
list(JOIN passed " " passed)
message(STATUS "all checks passed: ${passed}")
