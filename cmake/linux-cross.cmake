# Cross build for Linux on another Debian architecture, with Debian's cross
# toolchain for it (g++-<GNU triple>, which brings libc6-dev-<arch>-cross).
# The architecture is the cache variable LUMVANE_CROSS_ARCH, Debian's name
# for it (arm64, armhf, i386, ppc64el, s390x, riscv64): each preset sets it.
# Test programs run under qemu-user (qemu-user-static); i386 programs run
# natively, since the x86-64 kernel runs them.
set(CMAKE_SYSTEM_NAME Linux)

# Debian architecture: GNU triple, processor name, qemu-user emulator.
set(lumvane_cross_arm64 aarch64-linux-gnu aarch64 qemu-aarch64-static)
set(lumvane_cross_armhf arm-linux-gnueabihf arm qemu-arm-static)
set(lumvane_cross_i386 i686-linux-gnu i686 "")
set(lumvane_cross_ppc64el powerpc64le-linux-gnu ppc64le qemu-ppc64le-static)
set(lumvane_cross_s390x s390x-linux-gnu s390x qemu-s390x-static)
set(lumvane_cross_riscv64 riscv64-linux-gnu riscv64 qemu-riscv64-static)

# CMake reads this file again for each of its checks, in projects of their
# own that see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMVANE_CROSS_ARCH)
if(NOT DEFINED lumvane_cross_${LUMVANE_CROSS_ARCH})
  message(FATAL_ERROR "LUMVANE_CROSS_ARCH must be one of arm64, armhf, i386, ppc64el, s390x, "
                      "riscv64 (it is \"${LUMVANE_CROSS_ARCH}\")")
endif()
list(GET lumvane_cross_${LUMVANE_CROSS_ARCH} 0 LUMVANE_CROSS_TRIPLE)
list(GET lumvane_cross_${LUMVANE_CROSS_ARCH} 1 CMAKE_SYSTEM_PROCESSOR)
list(GET lumvane_cross_${LUMVANE_CROSS_ARCH} 2 lumvane_emulator)

set(CMAKE_C_COMPILER ${LUMVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMVANE_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The dynamically linked test programs find the target's loader and C
# library under the cross toolchain's root. The i386 ones use the host's
# 32-bit C library (libc6-i386), found where their loader is looked for.
if(lumvane_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${lumvane_emulator} -L /usr/${LUMVANE_CROSS_TRIPLE})
endif()
