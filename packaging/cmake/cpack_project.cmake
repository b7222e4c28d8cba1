# Included by cpack for each generator. The packages carry the version and
# the time of the source (source_version.cmake), never those of the build: a
# tree with unreleased changes packs a version of its own,
# 0.1.1~dev<date>.<time>. CPack's generators take their time stamps from
# SOURCE_DATE_EPOCH, set here unless the caller set it.
cmake_policy(VERSION 3.25)
if(CPACK_GENERATOR STREQUAL "DEB")
  message(FATAL_ERROR "the .deb is made from its Debian source package: packaging/debian-build")
endif()
if(NOT CPACK_LUMVANE_PYTHON)
  message(FATAL_ERROR "packing needs Python 3 (the archives' fixed form); "
                      "the build found no Python 3 (Debian package python3)")
endif()
include(${CPACK_LUMVANE_PACKAGING_CONFIG})
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/source_version.cmake)
lumvane_source_version(${LUMVANE_SOURCE_DIR} ${LUMVANE_PROJECT_VERSION} "${LUMVANE_GIT}")
set(CPACK_PACKAGE_VERSION ${LUMVANE_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${LUMVANE_SOURCE_TIME})
endif()
