# 64-bit ARM (the processor of current phones) with Debian's cross compiler.
set(TULVA_CROSS_TRIPLE aarch64-linux-gnu)
set(TULVA_CROSS_PROCESSOR aarch64)
set(TULVA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
