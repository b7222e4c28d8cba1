# The program as it ships, and the function names it keeps:
#
#   lumvane_ship_program(PROGRAM SHIPPED WORK)
#       writes SHIPPED from the linked PROGRAM: no debug information and no
#       symbol table, its function names in .gnu_debugdata (below); the
#       debug file goes to WORK/debug-root/.build-id/xx/yyyy.debug (named by
#       the build ID, its sections compressed), where the symboliser looks
#       for it under /usr/lib/debug
#   lumvane_add_function_names(PROGRAM STRIPPED WORK)
#       adds to STRIPPED, the linked PROGRAM stripped by another tool (a
#       distribution's dh_strip, after its debug file was made), the same
#       function names
#
# The function names are a small xz-compressed ELF file in the section
# .gnu_debugdata, which the backtrace's symboliser reads, so that a backtrace
# names every frame without the debug file. The section is added after the
# debug file is made: a debug file that held it too would lead the
# symboliser from one to the other for ever. Every step is deterministic:
# the same program gives the same bytes. Needs the build's objcopy, nm and
# readelf (LUMVANE_OBJCOPY, LUMVANE_NM, LUMVANE_READELF) and xz (LUMVANE_XZ).
#
# Run as a script, it does the second, for a distribution's rules file:
#
#   cmake -DLUMVANE_PACKAGING_CONFIG=FILE -DPROGRAM=linked -DSTRIPPED=program
#         -DWORK=directory -P install_program.cmake
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# The debug file of PROGRAM at WORK/debug-root, named by its build ID, in
# VARIABLE.
function(lumvane_debug_file program work variable)
  lumvane_run(${LUMVANE_READELF} --notes ${program})
  if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${program} has no build ID")
  endif()
  set(debug_file ${work}/debug-root/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  get_filename_component(debug_dir ${debug_file} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_dir})
  # Its sections compressed (zlib, as ELF's SHF_COMPRESSED), which
  # libbacktrace and gdb read.
  lumvane_run(${LUMVANE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${program}
              ${debug_file})
  set(${variable} ${debug_file} PARENT_SCOPE)
endfunction()

# The function names of PROGRAM, whose debug file is DEBUG_FILE, as the
# compressed ELF file WORK/symbols.xz.
function(lumvane_function_names program debug_file work)
  if(NOT LUMVANE_XZ)
    message(FATAL_ERROR "the installed program keeps its function names xz-compressed; "
                        "the build found no xz (Debian package xz-utils)")
  endif()
  lumvane_run(${LUMVANE_NM} --format=posix --defined-only ${program})
  string(REGEX MATCHALL "[^\n]+ [Tt] [^\n]*" lines "${output}")
  set(functions)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND functions ${name})
  endforeach()
  list(REMOVE_DUPLICATES functions)
  list(SORT functions)
  list(JOIN functions "\n" functions)
  file(WRITE ${work}/functions "${functions}\n")
  lumvane_run(${LUMVANE_OBJCOPY} --strip-all --keep-symbols=${work}/functions
              --remove-section=.comment ${debug_file} ${work}/symbols)
  lumvane_run(${LUMVANE_XZ} --format=xz --check=crc32 --threads=1 -9 --keep --force ${work}/symbols)
endfunction()

function(lumvane_ship_program program shipped work)
  file(REMOVE_RECURSE ${work})
  lumvane_debug_file(${program} ${work} debug_file)
  lumvane_function_names(${program} ${debug_file} ${work})
  lumvane_run(${LUMVANE_OBJCOPY} --strip-all --remove-section=.comment
              --add-section .gnu_debugdata=${work}/symbols.xz ${program} ${shipped})
endfunction()

function(lumvane_add_function_names program stripped work)
  file(REMOVE_RECURSE ${work})
  lumvane_debug_file(${program} ${work} debug_file)
  lumvane_function_names(${program} ${debug_file} ${work})
  lumvane_run(${LUMVANE_OBJCOPY} --add-section .gnu_debugdata=${work}/symbols.xz ${stripped})
  file(REMOVE_RECURSE ${work})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
  include(${LUMVANE_PACKAGING_CONFIG})
  lumvane_add_function_names(${PROGRAM} ${STRIPPED} ${WORK})
endif()
