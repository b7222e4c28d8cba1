# Runs a GoogleTest program and passes only when it ran to its end: exit
# status 0, its closing "[  PASSED  ] N tests." line, and no "[  FAILED  ]"
# line. A program that crashed or left early never prints the closing line,
# so it fails even where its status does not show it: under Wine a crashed
# program can end with status 0.
#
#   cmake "-DTEST_COMMAND=[EMULATOR;...;]PROGRAM[;ARGUMENTS...]" -P run_gtest.cmake
#
# The command comes as a list, not after "--": cmake still reads some of
# the options it finds there (an emulator's -L among them).
#
# What the program writes goes through as it comes.
if(NOT TEST_COMMAND)
  message(FATAL_ERROR "usage: cmake -DTEST_COMMAND=PROGRAM[;ARGUMENTS...] -P run_gtest.cmake")
endif()

execute_process(COMMAND ${TEST_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE output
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
