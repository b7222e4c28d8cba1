# Cross build for Windows x86-64 with Debian's clang and lld 16 against the
# mingw-w64 headers and runtime and the libstdc++ of the mingw GCC (posix
# threads). The debug information is CodeView, in a PDB beside each
# program, which Windows' own dbghelp reads; tests run under Wine through
# cmake/wine-run. Version 16 is the first whose CodeView can leave out the
# compiler's command line, which names the build machine's paths.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(LUMVANE_LLVM_VERSION 16)
set(CMAKE_C_COMPILER clang-${LUMVANE_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${LUMVANE_LLVM_VERSION})
set(CMAKE_C_COMPILER_TARGET ${LUMVANE_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${LUMVANE_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${LUMVANE_MINGW_TRIPLE}-windres)
set(CMAKE_SYSROOT /usr/${LUMVANE_MINGW_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${LUMVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The mingw GCC's own directory holds its libstdc++, libgcc and their
# headers; clang does not find it by itself.
execute_process(COMMAND ${LUMVANE_MINGW_TRIPLE}-g++-posix -print-file-name=libstdc++.a
                OUTPUT_VARIABLE LUMVANE_MINGW_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(LUMVANE_MINGW_GCC_DIR "${LUMVANE_MINGW_LIBSTDCXX}" DIRECTORY)
if(NOT IS_DIRECTORY "${LUMVANE_MINGW_GCC_DIR}/include/c++")
  message(FATAL_ERROR "no libstdc++ of ${LUMVANE_MINGW_TRIPLE}-g++-posix found")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${LUMVANE_MINGW_GCC_DIR}/include/c++
    ${LUMVANE_MINGW_GCC_DIR}/include/c++/${LUMVANE_MINGW_TRIPLE}
    ${LUMVANE_MINGW_GCC_DIR}/include/c++/backward)

# CodeView debug information, with the compilation directory named "." so
# that source files are recorded by their path in the repository (the
# source directory itself is mapped away in the top CMakeLists.txt); the
# same for the coverage mapping's directory, which the driver would fill in
# with the absolute one. The compiler's path and command line, which clang
# records for each object by default, are left out. A source file's name in
# the program (the failure report's) keeps the '/' it is written with;
# clang would turn it into a backslash for Windows once a prefix map applies.
# The PDB records each source file's SHA-256 (MD5 by default).
#
# Hardened as Windows expects of a shipped program: Control Flow Guard's
# checks on indirect calls (-mguard=cf; lld writes the table of valid
# targets, and scratchpad/windows/load_config.c the load configuration that
# points at it) and stack protection in every function with an array or an
# address-taken local (the guard and its failure routine are the program's
# own, scratchpad/windows/stack_guard.c). Whatever links the core gets both.
set(CMAKE_C_FLAGS_INIT
    "-gcodeview -ffile-compilation-dir=. -gno-codeview-command-line -fno-file-reproducible \
-Xclang -gsrc-hash=sha256 -mguard=cf -fstack-protector-strong")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# Everything linked in: no runtime DLL has to sit beside a program.
# libgcc's thread-local storage emulation needs winpthread, which the GCC
# driver would add by itself (lld finds it wherever it stands). The link
# step is given the compile flags too, -gcodeview among them, which mean
# nothing to it.
#
# Each program gets NAME.pdb beside it. The program names its PDB without a
# directory, so no path of the build machine is in it; lld is told to keep
# the PDB's source paths relative rather than join them to the directory it
# runs in.
#
# lld is named by its path: clang looks for ld.lld beside the mingw tools,
# in /usr/bin, where the name belongs to Debian's default lld, not to the
# one of this clang.
#
# The program is marked for Control Flow Guard, with its table of valid call
# targets, and as compatible with CET's shadow stack. lld writes a map of
# each program beside it (NAME.map), which names every function of the
# runtime libraries, whose objects carry no CodeView for the PDB.
set(LUMVANE_LINK_FLAGS
    -Wno-unused-command-line-argument
    -fuse-ld=lld --ld-path=/usr/bin/ld.lld-${LUMVANE_LLVM_VERSION}
    -static -L${LUMVANE_MINGW_GCC_DIR} -lpthread
    -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:.
    -Wl,--guard-cf -Wl,--Xlink=-cetcompat -Wl,--Xlink=-lldmap)
list(JOIN LUMVANE_LINK_FLAGS " " CMAKE_EXE_LINKER_FLAGS_INIT)

# lld records its command line in the PDB, and clang adds a -L for each
# directory of LIBRARY_PATH to it: the link runs without one, so the PDB
# does not depend on the environment of the build.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})

# Test programs run under Wine, in a prefix of this build tree's own.
set(LUMVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${LUMVANE_WINEPREFIX})
