# 32-bit ARM (armeabi-v7a phones: 32-bit long, size_t and pointers) with
# Debian's hard-float cross compiler.
set(TULVA_CROSS_TRIPLE arm-linux-gnueabihf)
set(TULVA_CROSS_PROCESSOR armv7-a)
set(TULVA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
