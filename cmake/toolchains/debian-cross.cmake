# Shared by the Debian cross toolchains: the includer sets TULVA_CROSS_TRIPLE
# (the GNU triple of Debian's cross compiler), TULVA_CROSS_PROCESSOR and
# TULVA_CROSS_QEMU (the qemu-user program that runs its output).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TULVA_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${TULVA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TULVA_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${TULVA_CROSS_TRIPLE}-strip CACHE FILEPATH "")

# The target's libraries come from the cross sysroot only. Header-only
# packages (nlohmann_json) are found through the build machine's CMake
# package files, which is safe because they carry no compiled code.
set(TULVA_CROSS_SYSROOT /usr/${TULVA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TULVA_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# ctest and gtest_discover_tests run the target's programs through qemu, with
# the sysroot's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TULVA_CROSS_QEMU} -L ${TULVA_CROSS_SYSROOT})
