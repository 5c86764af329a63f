# Shared part of the Debian cross toolchain files. The including file sets
# RUXO_CROSS_TRIPLE (the GNU triple, also the multiarch directory name),
# CMAKE_SYSTEM_PROCESSOR and RUXO_CROSS_QEMU (the qemu-user program).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER "${RUXO_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${RUXO_CROSS_TRIPLE}-g++")
# The target's binutils, used by the checks of the built library file.
find_program(CMAKE_READELF NAMES "${RUXO_CROSS_TRIPLE}-readelf" REQUIRED)
find_program(CMAKE_NM NAMES "${RUXO_CROSS_TRIPLE}-nm" REQUIRED)

# The cross compiler's own C library lives in /usr/<triple>; multiarch
# packages for the target (libcrypto for the tests) live in
# /usr/lib/<triple> and /usr/include/<triple>. Both compiler and linker
# search those by default. CMake searches lib/<triple> through
# CMAKE_LIBRARY_ARCHITECTURE, which it takes from the compiler, so a host
# library is never picked up; host programs are found as usual.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (which find modules such as FindOpenSSL ask first) must read
# the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${RUXO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Target programs run under qemu-user. -L gives the target's dynamic loader
# and C library; the multiarch libraries under /usr/lib/<triple> are found
# through the loader's default search path.
set(CMAKE_CROSSCOMPILING_EMULATOR "${RUXO_CROSS_QEMU};-L;/usr/${RUXO_CROSS_TRIPLE}")
