# Cross build for 32-bit ARM Linux (ARMv7, hard float) with Debian's
# g++-arm-linux-gnueabihf. Target programs (the tests) run under qemu-user;
# libraries the tests need for the target (libcrypto) come from Debian
# multiarch (libssl-dev:armhf).
set(RUXO_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RUXO_CROSS_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
