# Included by cpack for each generator. The packages carry the version and
# the time of the source (cmake/debian_changelog.py: SOURCE_DATE_EPOCH, else
# the last commit, else CHANGELOG.md's newest release), never those of the
# build: a tree with unreleased changes packs a version of its own,
# 0.1.1~dev<date>.<time>. CPack's generators and dpkg-deb take their time
# stamps from SOURCE_DATE_EPOCH, set here unless the caller set it.
if(NOT CPACK_LUMVANE_PYTHON)
  message(FATAL_ERROR "the packages' version comes from CHANGELOG.md, which Python 3 reads; "
                      "the build found no Python 3 (Debian package python3)")
endif()
execute_process(COMMAND ${CPACK_LUMVANE_PYTHON}
                        ${CPACK_LUMVANE_SOURCE_DIR}/cmake/debian_changelog.py version
                        ${CPACK_LUMVANE_SOURCE_DIR} ${CPACK_LUMVANE_PROJECT_VERSION}
                OUTPUT_VARIABLE version_and_time OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed)
if(NOT failed EQUAL 0 OR NOT version_and_time MATCHES "^([^ ]+) ([0-9]+)$")
  message(FATAL_ERROR "cmake/debian_changelog.py found no version and time of the source")
endif()
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CMAKE_MATCH_2})
endif()

if(CPACK_GENERATOR STREQUAL "External")
  # The .debs: the program linked dynamically and its debug file.
  set(CPACK_COMPONENTS_ALL deb dbgsym)
  set(CPACK_EXTERNAL_COMPONENT_INSTALL ON)
elseif(NOT CPACK_GENERATOR STREQUAL "ZIP")
  # The .tar.gz holds the build's program and its files, the program's
  # component (build tree, project, component, directory).
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_tree)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_tree};lumvane;lumvane;/")
endif()
