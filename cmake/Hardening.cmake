# Compile and link settings for the shipped library.
#
# RUXO_LIBRARY_COMPILE_OPTIONS / _DEFINITIONS / _LINK_OPTIONS are applied to
# the library's own code. The C++ runtime is never needed: no exceptions, no
# RTTI, no thread-safe statics (no __cxa_guard_*).

set(RUXO_LIBRARY_COMPILE_OPTIONS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fstack-protector-strong)

set(RUXO_LIBRARY_COMPILE_DEFINITIONS "")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _ruxo_bt)
if(_ruxo_bt MATCHES "^(RELEASE|MINSIZEREL|RELWITHDEBINFO)$")
  list(APPEND RUXO_LIBRARY_COMPILE_DEFINITIONS _FORTIFY_SOURCE=2)
endif()

set(RUXO_LIBRARY_LINK_OPTIONS
  -Wl,--no-undefined
  -Wl,-z,relro -Wl,-z,now
  -Wl,-z,noexecstack
  -Wl,--build-id
  -Wl,-z,max-page-size=16384)
