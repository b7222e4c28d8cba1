# Included by cpack for each generator. The packages carry the version and
# the time of the source (cmake/SourceVersion.cmake: SOURCE_DATE_EPOCH, else
# the last commit, else CHANGELOG.md's newest release), never those of the
# build: a tree with unreleased changes packs a version of its own,
# 0.1.1~dev<date>.<time>. CPack's generators and dpkg-deb take their time
# stamps from SOURCE_DATE_EPOCH, set here unless the caller set it.
if(NOT CPACK_LUMVANE_PYTHON)
  message(FATAL_ERROR "packing needs Python 3 (the Debian changelog, the archives' fixed form); "
                      "the build found no Python 3 (Debian package python3)")
endif()
# Worked out again, into the build's own record: the build that packing
# runs next makes the manual page and the rest from the same.
include(${CPACK_LUMVANE_SOURCE_DIR}/cmake/SourceVersion.cmake)
lumvane_source_version(${CPACK_LUMVANE_SOURCE_DIR} ${CPACK_LUMVANE_PROJECT_VERSION}
                       "${CPACK_LUMVANE_GIT}" ${CPACK_LUMVANE_VERSION_STAMP})
include(${CPACK_LUMVANE_VERSION_STAMP})
set(CPACK_PACKAGE_VERSION ${LUMVANE_VERSION})
set(CPACK_LUMVANE_SOURCE_TIME ${LUMVANE_SOURCE_TIME})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${LUMVANE_SOURCE_TIME})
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
