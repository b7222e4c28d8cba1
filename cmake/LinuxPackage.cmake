# What the Linux packages hold, laid out as Debian expects: the program
# stripped (cmake/split_debug.cmake, run after its link), its debug file by
# build ID in a package of its own (lumvane-dbgsym), the manual page and the
# changelog compressed, the license in a machine-readable copyright file,
# and the one lintian override with its reason. Included by the top-level
# CMakeLists.txt; the maintainer is LUMVANE_MAINTAINER.
get_target_property(stripped lumvane LUMVANE_SHIPPED_PROGRAM)
get_target_property(debug_root lumvane LUMVANE_DEBUG_ROOT)
find_program(LUMVANE_GZIP gzip REQUIRED)

# The copyright file: the license's notice and text in Debian's format.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the license text")
endif()
set(LUMVANE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " LUMVANE_LICENSE_TEXT " ${text}")
configure_file(doc/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)

# Compressed as Debian does it (gzip -9n: no name, no time in the header).
function(lumvane_gzip source output)
  execute_process(COMMAND ${LUMVANE_GZIP} -9n -c INPUT_FILE ${source} OUTPUT_FILE ${output}
                  RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
configure_file(doc/lumvane.1 ${CMAKE_BINARY_DIR}/doc/lumvane.1 @ONLY)
lumvane_gzip(${CMAKE_BINARY_DIR}/doc/lumvane.1 ${CMAKE_BINARY_DIR}/doc/lumvane.1.gz)
# The changelog is written by Python. Without it the program still builds
# (the quick start needs only a compiler and CMake), but installing it, and
# so packing it, stops at once and says why.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(Python3_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/debian_changelog.py
                          ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION} ${LUMVANE_MAINTAINER}
                          ${CMAKE_BINARY_DIR}/doc/changelog
                  RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0)
    message(FATAL_ERROR "cmake/debian_changelog.py failed")
  endif()
  lumvane_gzip(${CMAKE_BINARY_DIR}/doc/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
else()
  install(CODE [[message(FATAL_ERROR "the installed files include the Debian changelog, which Python 3 writes from CHANGELOG.md; the build found no Python 3 (Debian package python3)")]]
          COMPONENT lumvane)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE)
# The debug package's documentation is the program's, as in Debian's own
# -dbgsym packages.
file(CREATE_LINK lumvane ${CMAKE_BINARY_DIR}/doc/lumvane-dbgsym SYMBOLIC)

set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(PROGRAMS ${stripped} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lumvane)
install(FILES ${CMAKE_BINARY_DIR}/doc/lumvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT lumvane)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${doc}/lumvane COMPONENT lumvane)

# The one lintian finding that stays, for the deliberate static link, with
# its reason: which one depends on the kind of static program.
set(static_reason "# lumvane is linked statically on purpose: it starts without the dynamic\n\
# loader, in a fraction of the instructions, and runs where no C library\n\
# of the right version is installed.\n")
if(LUMVANE_STATIC AND LUMVANE_STATIC_PIE_LINKS)
  set(override "${static_reason}\
# A static PIE is an ELF shared object (ET_DYN) that needs no library,\n\
# which lintian takes for a shared library without its dependencies.\n\
lumvane: shared-library-lacks-prerequisites [usr/bin/lumvane]\n")
elseif(LUMVANE_STATIC)
  set(override "${static_reason}lumvane: statically-linked-binary [usr/bin/lumvane]\n")
endif()
if(override)
  file(WRITE ${CMAKE_BINARY_DIR}/doc/lintian/lumvane "${override}")
  install(FILES ${CMAKE_BINARY_DIR}/doc/lintian/lumvane
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT lumvane)
endif()
# /usr/lib/debug whatever the multiarch library directory.
install(DIRECTORY ${debug_root}/ DESTINATION lib/debug COMPONENT dbgsym)
install(FILES ${CMAKE_BINARY_DIR}/doc/lumvane-dbgsym DESTINATION ${doc} COMPONENT dbgsym)
