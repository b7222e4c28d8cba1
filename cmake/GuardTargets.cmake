# The post-link step of every Windows program (cmake/windows-link, the
# linker launcher): the runtime's DWARF stripped, and the tables of Control
# Flow Guard completed by guard_targets (tools/guard_targets), a program of
# the build machine's that the build makes first. Clang, the cross compiler,
# builds for the build machine when it is given no target: the step needs
# no compiler or package beyond the build's own.
#
# Sets LUMVANE_GUARD_TARGETS, the tool's path, and the target guard_targets
# that makes it, on which the library every program links depends
# (lumvane_hardening, scratchpad/windows/CMakeLists.txt): each program is
# linked after the tool is made, and again when it changes.
include_guard(GLOBAL)

set(LUMVANE_HOST_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH
    "C++ compiler for the build machine, which makes the build's own tools")
set(source_dir ${PROJECT_SOURCE_DIR}/tools/guard_targets)
include(${source_dir}/sources.cmake)
set(sources ${guard_targets_library} guard_targets.cpp)
set(headers ${guard_targets_headers})
list(TRANSFORM sources PREPEND ${source_dir}/)
list(TRANSFORM headers PREPEND ${source_dir}/)
set(LUMVANE_GUARD_TARGETS ${CMAKE_BINARY_DIR}/host/guard_targets)
add_custom_command(OUTPUT ${LUMVANE_GUARD_TARGETS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${LUMVANE_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${LUMVANE_GUARD_TARGETS}
          ${sources}
  DEPENDS ${sources} ${headers}
  COMMENT "Building the guard table's tool for the build machine"
  VERBATIM)
add_custom_target(guard_targets DEPENDS ${LUMVANE_GUARD_TARGETS})

foreach(language C CXX)
  list(APPEND CMAKE_${language}_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/windows-link
       ${CMAKE_OBJCOPY} ${LUMVANE_GUARD_TARGETS})
endforeach()
