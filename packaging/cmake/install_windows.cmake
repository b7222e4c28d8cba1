# Run when installing the Windows build (install(CODE), after the build's
# facts in LUMVANE_PACKAGING_CONFIG): NOTICES.txt, the notices of what
# lumvane.exe holds, made in the build tree's packaging/install and
# installed from there beside README.md and LICENSE.
cmake_policy(VERSION 3.25)
include(${LUMVANE_PACKAGING_CONFIG})
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/notices.cmake)
set(work ${LUMVANE_BINARY_DIR}/packaging/install)
file(REMOVE_RECURSE ${work})
lumvane_notices(${work}/NOTICES.txt lumvane.exe gcc-runtime mingw-w64 winpthreads)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE FILES ${work}/NOTICES.txt)
