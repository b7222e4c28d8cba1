# Run after the link of the Linux program (cmake -P):
#
#   -DPROGRAM=linked -DSTRIPPED=out -DDEBUG_ROOT=dir -DOBJCOPY= -DNM= -DREADELF= -DXZ=
#
# writes STRIPPED, the program as it ships: no debug information, no symbol
# table, but its function symbols in a small xz-compressed ELF file in the
# section .gnu_debugdata, which the backtrace's symboliser reads, so that a
# backtrace still names every frame. The debug information goes to
# DEBUG_ROOT/.build-id/xx/yyyyyy.debug, compressed and named by the
# program's build ID, where the symboliser looks for it under
# /usr/lib/debug: installed there, it names each frame's file and line as in
# the linked program. Every step is deterministic: the same program gives
# the same bytes.
foreach(variable PROGRAM STRIPPED DEBUG_ROOT OBJCOPY NM READELF XZ)
  if(NOT ${variable})
    message(FATAL_ERROR "split_debug.cmake: ${variable} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/RunCommand.cmake)

lumvane_run(${READELF} --notes ${PROGRAM})
if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build ID")
endif()
set(debug_file ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
get_filename_component(work ${STRIPPED} DIRECTORY)
set(work ${work}/split-debug)
file(REMOVE_RECURSE ${DEBUG_ROOT} ${work})
file(MAKE_DIRECTORY ${DEBUG_ROOT} ${work})
get_filename_component(debug_dir ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_dir})
# Its sections compressed (zlib, as ELF's SHF_COMPRESSED), which
# libbacktrace and gdb read.
lumvane_run(${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${PROGRAM} ${debug_file})

# The function symbols, sorted, for the small symbol file.
lumvane_run(${NM} --format=posix --defined-only ${PROGRAM})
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
lumvane_run(${OBJCOPY} --strip-all --keep-symbols=${work}/functions --remove-section=.comment
    ${debug_file} ${work}/symbols)
lumvane_run(${XZ} --format=xz --check=crc32 --threads=1 -9 --keep --force ${work}/symbols)

lumvane_run(${OBJCOPY} --strip-all --remove-section=.comment
    --add-section .gnu_debugdata=${work}/symbols.xz ${PROGRAM} ${STRIPPED})
file(REMOVE_RECURSE ${work})
