# The record of the programs that the strict check behind Control Flow
# Guard's pointers stopped during the suites' run (strict_guard.c): the run
# fails when it holds a line.
#
#   cmake -DRECORD=FILE -P strict_guard_record.cmake
if(EXISTS "${RECORD}")
  file(READ "${RECORD}" stops)
  if(NOT stops STREQUAL "")
    message(FATAL_ERROR "the strict guard check stopped programs of the suites:\n${stops}")
  endif()
endif()
