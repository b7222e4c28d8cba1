# lumvane_run(COMMAND...): runs the command in the current directory, or in
# LUMVANE_RUN_DIRECTORY when that is set; `output` is what it printed on
# standard output. A failure stops the script with the command and what it
# printed on standard error. For the scripts run by cmake -P and cpack.
function(lumvane_run)
  set(directory)
  if(LUMVANE_RUN_DIRECTORY)
    set(directory WORKING_DIRECTORY ${LUMVANE_RUN_DIRECTORY})
  endif()
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors ${directory})
  if(NOT failed EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
