# Two runs of a program get two stack guards: runs each program given twice
# under Wine and compares the guards they print, none of which may be the
# default value, zero, or have either of the two top bytes set.
#
#   cmake -DWINE_RUN=cmake/wine-run -DPREFIX=wineprefix -DPROGRAMS=a.exe,b.exe
#         -P stack_guard_runs.cmake
foreach(variable WINE_RUN PREFIX PROGRAMS)
  if(NOT ${variable})
    message(FATAL_ERROR "stack_guard_runs.cmake: ${variable} not given")
  endif()
endforeach()

function(guard_of program result)
  foreach(attempt 1 2)
    execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${program} RESULT_VARIABLE status
                    OUTPUT_VARIABLE guard OUTPUT_STRIP_TRAILING_WHITESPACE)
    # Status 1 with nothing printed is Wine's own, when it could not start
    # the program at all (seen rarely, while its server comes and goes
    # between runs): once more.
    if(NOT (status EQUAL 1 AND guard STREQUAL ""))
      break()
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR NOT guard MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${program} ended with ${status}, printing '${guard}'")
  endif()
  set(${result} ${guard} PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
foreach(program IN LISTS PROGRAMS)
  guard_of(${program} first)
  guard_of(${program} second)
  foreach(guard ${first} ${second})
    string(LENGTH ${guard} digits)
    if(guard STREQUAL "2b992ddfa232" OR guard STREQUAL "0" OR digits GREATER 12)
      message(FATAL_ERROR "${program} got the stack guard ${guard}")
    endif()
  endforeach()
  if(first STREQUAL second)
    message(FATAL_ERROR "two runs of ${program} got the same stack guard, ${first}")
  endif()
  message(STATUS "${program}: ${first}, then ${second}")
endforeach()
