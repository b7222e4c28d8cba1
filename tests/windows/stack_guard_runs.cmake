# Runs of a program get fresh stack guards: runs each program given four
# times under Wine and checks the guards they print, none of which may be
# the default value, zero, or have either of the two top bytes set.
#
#   cmake -DWINE_RUN=cmake/wine-run -DPREFIX=wineprefix
#         -DLOADER_SEEDED=a.exe -DSELF_SEEDED=b.exe -P stack_guard_runs.cmake
#
# The guard of SELF_SEEDED comes from the program's own start-up, from the
# system time in 100 ns units among the rest: four runs, four values. That
# of LOADER_SEEDED is the loader's: Wine's takes few values (of 100 runs
# here, 60 to 70 distinct, two runs in a row the same about one time in
# fifty), so four runs need only not all be the same; a guard the loader
# left unseeded is the default, refused in every run.
set(runs 4)
foreach(variable WINE_RUN PREFIX LOADER_SEEDED SELF_SEEDED)
  if(NOT ${variable})
    message(FATAL_ERROR "stack_guard_runs.cmake: ${variable} not given")
  endif()
endforeach()

function(guard_of program result)
  foreach(attempt 1 2)
    execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${program} RESULT_VARIABLE status
                    OUTPUT_VARIABLE guard OUTPUT_STRIP_TRAILING_WHITESPACE)
    # Status 1 with nothing printed is Wine's own, when it could not start
    # the program at all: once more.
    if(NOT (status EQUAL 1 AND guard STREQUAL ""))
      break()
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR NOT guard MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${program} ended with ${status}, printing '${guard}'")
  endif()
  string(LENGTH ${guard} digits)
  if(guard STREQUAL "2b992ddfa232" OR guard STREQUAL "0" OR digits GREATER 12)
    message(FATAL_ERROR "${program} got the stack guard ${guard}")
  endif()
  set(${result} ${guard} PARENT_SCOPE)
endfunction()

function(guards_of program result)
  set(guards)
  foreach(run RANGE 1 ${runs})
    guard_of(${program} guard)
    list(APPEND guards ${guard})
  endforeach()
  set(distinct ${guards})
  list(REMOVE_DUPLICATES distinct)
  list(LENGTH distinct count)
  set(${result} ${count} PARENT_SCOPE)
  message(STATUS "${program}: ${guards}")
endfunction()

guards_of(${SELF_SEEDED} distinct)
if(NOT distinct EQUAL runs)
  message(FATAL_ERROR "${runs} runs of ${SELF_SEEDED} got ${distinct} stack guards")
endif()
guards_of(${LOADER_SEEDED} distinct)
if(distinct EQUAL 1)
  message(FATAL_ERROR "${runs} runs of ${LOADER_SEEDED} got the same stack guard")
endif()
