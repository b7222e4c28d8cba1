# Cross build for Linux arm64 with Debian's aarch64 toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); test programs run under
# qemu-user (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LUMVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${LUMVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMVANE_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The dynamically linked test programs find the arm64 loader and C library
# under the cross toolchain's root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/${LUMVANE_CROSS_TRIPLE})
