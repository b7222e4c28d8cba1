# libbacktrace, which names the frames of the POSIX backend's backtraces:
# the imported target lumvane_backtrace, for whatever compiler builds.
#
# GCC installs libbacktrace among its own files: the library in its library
# directory, the header in its private include directory, beside GCC's own
# versions of the compiler's headers, which no other compiler may see. So
# the compiler is asked for the library (-print-file-name, which GCC answers
# for itself and clang for the GCC installation whose libraries and C++
# headers it uses), the header is taken from that installation's include
# directory, and it is copied alone into the build tree, whose copy every
# compiler (and clang-tidy, through the compilation database) includes.
# Without a GCC installation that has it, a libbacktrace installed for the
# system serves. Without either, configuring stops, saying so in one line.
include_guard(GLOBAL)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE gcc_library OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(NOT failed AND IS_ABSOLUTE "${gcc_library}" AND EXISTS "${gcc_library}")
  file(REAL_PATH "${gcc_library}" gcc_library)
  get_filename_component(gcc_directory "${gcc_library}" DIRECTORY)
  if(EXISTS "${gcc_directory}/include/backtrace.h")
    set(LUMVANE_BACKTRACE_LIBRARY "${gcc_library}" CACHE FILEPATH "libbacktrace's library")
    set(LUMVANE_BACKTRACE_HEADER "${gcc_directory}/include/backtrace.h"
        CACHE FILEPATH "libbacktrace's header")
  endif()
endif()
find_library(LUMVANE_BACKTRACE_LIBRARY backtrace)
find_file(LUMVANE_BACKTRACE_HEADER backtrace.h)
if(NOT LUMVANE_BACKTRACE_LIBRARY OR NOT LUMVANE_BACKTRACE_HEADER)
  message(FATAL_ERROR "libbacktrace not found: ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a names no GCC installation that has it (Debian: libgcc-12-dev, or the one of the GCC whose libraries the compiler uses), and the system has no libbacktrace")
endif()
message(STATUS "libbacktrace: ${LUMVANE_BACKTRACE_LIBRARY}, ${LUMVANE_BACKTRACE_HEADER}")

set(header_directory ${CMAKE_BINARY_DIR}/libbacktrace/include)
configure_file(${LUMVANE_BACKTRACE_HEADER} ${header_directory}/backtrace.h COPYONLY)
add_library(lumvane_backtrace STATIC IMPORTED)
set_target_properties(lumvane_backtrace PROPERTIES
  IMPORTED_LOCATION ${LUMVANE_BACKTRACE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${header_directory})
