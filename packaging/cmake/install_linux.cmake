# Run when installing (install(CODE), after the build's facts in
# LUMVANE_PACKAGING_CONFIG and the linked program in LUMVANE_PROGRAM): what a
# Linux install holds, laid out as Debian expects, each file made here in
# the build tree's packaging/install and installed from there:
#
#   bin/lumvane                    the program as it ships (install_program.cmake)
#   share/man/man1/lumvane.1.gz    the manual page with the source's version,
#                                  compressed as Debian does it (gzip -9n)
#   share/doc/lumvane/copyright    the notices of what the program holds
#   share/doc/lumvane/LGPL-2.1     the C library's license, for the static program
#
# A distribution's build (LUMVANE_DISTRIBUTION_BUILD) installs the program
# as linked, for its own strip to make the debug package, and neither
# document: its copyright file holds the notices.
cmake_policy(VERSION 3.25)
include(${LUMVANE_PACKAGING_CONFIG})
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/source_version.cmake)
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/install_program.cmake)
include(${LUMVANE_SOURCE_DIR}/packaging/cmake/notices.cmake)

set(work ${LUMVANE_BINARY_DIR}/packaging/install)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/man)
lumvane_source_version(${LUMVANE_SOURCE_DIR} ${LUMVANE_PROJECT_VERSION} "${LUMVANE_GIT}")

set(program ${work}/lumvane)
if(LUMVANE_EXECUTABLE_FORMAT STREQUAL "ELF" AND NOT LUMVANE_DISTRIBUTION_BUILD)
  lumvane_ship_program(${LUMVANE_PROGRAM} ${program} ${work}/split)
else()
  # A distribution's build strips the program itself (and adds the function
  # names after, packaging/debian/rules); the split reads and writes ELF
  # alone (macOS): the program as linked.
  file(COPY_FILE ${LUMVANE_PROGRAM} ${program})
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LUMVANE_INSTALL_BINDIR}" TYPE PROGRAM
     FILES ${program})

configure_file(${LUMVANE_SOURCE_DIR}/doc/lumvane.1 ${work}/man/lumvane.1 @ONLY)
execute_process(COMMAND gzip -9n -c INPUT_FILE ${work}/man/lumvane.1
                OUTPUT_FILE ${work}/lumvane.1.gz RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the manual page (Debian package gzip)")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LUMVANE_INSTALL_MANDIR}/man1" TYPE FILE
     FILES ${work}/lumvane.1.gz)

if(NOT LUMVANE_DISTRIBUTION_BUILD)
  set(documents ${work}/copyright)
  if(LUMVANE_STATIC)
    lumvane_notices(${work}/copyright lumvane libbacktrace gcc-runtime glibc)
    # The static C library's license goes with the program (the notices
    # point to it); Debian keeps its text in base-files.
    list(APPEND documents /usr/share/common-licenses/LGPL-2.1)
  else()
    lumvane_notices(${work}/copyright lumvane libbacktrace gcc-runtime)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LUMVANE_INSTALL_DATAROOTDIR}/doc/lumvane"
       TYPE FILE FILES ${documents})
endif()
