# Included by cpack for each generator. Packages record the time of the last
# commit, not that of the build: CPack's generators take their time stamps
# from SOURCE_DATE_EPOCH, set here from the repository unless the caller
# set it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_LUMVANE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    message(WARNING "no commit time found: the packages record the time of the build")
  endif()
endif()
