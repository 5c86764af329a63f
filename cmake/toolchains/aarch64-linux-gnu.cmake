# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Target programs (the tests) run under qemu-user; libraries the tests need
# for the target (libcrypto) come from Debian multiarch (libssl-dev:arm64).
set(RUXO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RUXO_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
