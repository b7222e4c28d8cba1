# The program as it ships, made when installing:
#
#   lumvane_ship_program(PROGRAM SHIPPED WORK STRIP)
#
# writes SHIPPED from the linked PROGRAM: with STRIP, no debug information and
# no symbol table, its debug file at WORK/debug-root/.build-id/xx/yyyy.debug
# (named by the build ID, its sections compressed), which the symboliser
# reads under /usr/lib/debug; without (a distribution's build, whose own
# strip makes the debug package), the program as linked. Either way the
# program keeps its function names in a small xz-compressed ELF file in the
# section .gnu_debugdata, which the backtrace's symboliser reads, so that a
# backtrace names every frame without the debug file; a strip leaves that
# section alone. Every step is deterministic: the same program gives the
# same bytes. Needs the build's objcopy, nm and readelf (LUMVANE_OBJCOPY,
# LUMVANE_NM, LUMVANE_READELF) and xz (LUMVANE_XZ).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

function(lumvane_ship_program program shipped work strip)
  if(NOT LUMVANE_XZ)
    message(FATAL_ERROR "the installed program keeps its function names xz-compressed; "
                        "the build found no xz (Debian package xz-utils)")
  endif()
  lumvane_run(${LUMVANE_READELF} --notes ${program})
  if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${program} has no build ID")
  endif()
  set(debug_file ${work}/debug-root/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  file(REMOVE_RECURSE ${work})
  get_filename_component(debug_dir ${debug_file} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_dir})
  # Its sections compressed (zlib, as ELF's SHF_COMPRESSED), which
  # libbacktrace and gdb read.
  lumvane_run(${LUMVANE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${program}
              ${debug_file})

  # The function symbols, sorted, for the small symbol file.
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

  set(strip_options)
  if(strip)
    set(strip_options --strip-all --remove-section=.comment)
  endif()
  lumvane_run(${LUMVANE_OBJCOPY} ${strip_options} --add-section .gnu_debugdata=${work}/symbols.xz
              ${program} ${shipped})
endfunction()
