# Runs a GoogleTest program and passes only when it ran to its end: exit
# status 0, its closing "[  PASSED  ] N tests." line, and no "[  FAILED  ]"
# line. A program that crashed or left early never prints the closing line,
# so it fails even where its status does not show it: under Wine a crashed
# program can end with status 0.
#
#   cmake -P run_gtest.cmake -- [EMULATOR...] PROGRAM [ARGUMENTS...]
#
# What the program writes goes through as it comes.
set(command)
set(in_command FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(in_command)
    # An argument's own ';' must not split it into two.
    string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${index}}")
    list(APPEND command "${argument}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(in_command TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "usage: cmake -P run_gtest.cmake -- [EMULATOR...] PROGRAM [ARGUMENTS...]")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ECHO_OUTPUT_VARIABLE)
string(FIND "${output}" "[  FAILED  ]" failed)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the test program ended with status ${status}")
elseif(NOT failed EQUAL -1)
  message(FATAL_ERROR "the test program reported a failed test, yet ended with status 0")
elseif(NOT output MATCHES "\n\\[  PASSED  \\] [0-9]+ tests?\\.\r?\n")
  message(FATAL_ERROR "the test program ended with status 0 without the summary's "
                      "closing line: it crashed or left early")
endif()
