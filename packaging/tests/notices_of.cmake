# Writes OUTPUT, the notices of the program of the Debian package, as the
# build whose LUMVANE_PACKAGING_CONFIG is given would write them: it holds
# libbacktrace and the GCC runtime, and links the C library dynamically.
#   cmake -DLUMVANE_PACKAGING_CONFIG=FILE -DOUTPUT=FILE -P notices_of.cmake
cmake_minimum_required(VERSION 3.25)
include(${LUMVANE_PACKAGING_CONFIG})
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/notices.cmake)
lumvane_notices(${OUTPUT} lumvane libbacktrace gcc-runtime)
