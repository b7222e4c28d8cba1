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
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each .deb's description starts with a synopsis of its own: CPack would
  # put the project's summary above both.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # The debug file is the -dbgsym .deb's alone: the .tar.gz holds the
  # program's component only (build tree, project, component, directory).
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_tree)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_tree};lumvane;lumvane;/")
endif()
