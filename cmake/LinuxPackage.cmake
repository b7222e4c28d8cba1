# What the Linux install and packages hold, laid out as Debian expects. Three
# components, each the files of one artifact:
#
#   lumvane  the program of the build (static with LUMVANE_STATIC), its
#            manual page and notices: what a plain `cmake --install` installs
#            and the .tar.gz holds;
#   deb      the .deb's: the program linked dynamically against the C library,
#            the manual page and the notices of that program (the Debian
#            changelog is written when the .deb is packed,
#            cmake/DebianPackages.cmake);
#   dbgsym   the -dbgsym .deb's: that program's debug file by build ID.
#
# deb and dbgsym are installed only when named (cpack names them).
# Included by the top-level CMakeLists.txt.
include(${CMAKE_SOURCE_DIR}/cmake/Notices.cmake)
# The manual page, with the source's version, compressed as Debian does it
# (gzip -9n: no name, no time in the header). Building the program builds
# it, since installing takes it.
lumvane_versioned_file(${CMAKE_SOURCE_DIR}/doc/lumvane.1 ${CMAKE_BINARY_DIR}/doc/lumvane.1 GZIP)
add_custom_target(lumvane_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/lumvane.1.gz)
add_dependencies(lumvane_manual lumvane_version)
add_dependencies(lumvane lumvane_manual)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/doc/copyright.in
             ${CMAKE_SOURCE_DIR}/doc/notices/unicode
             ${CMAKE_SOURCE_DIR}/doc/notices/gcc-runtime-library-exception)

# The notices of each program: whatever the link takes from other projects.
set(linked libbacktrace gcc-runtime)
lumvane_notices(${CMAKE_BINARY_DIR}/doc/deb/copyright lumvane ${linked})
# What the .deb's program holds statically, by the Debian source packages
# it came from (Built-Using).
set(LUMVANE_BUILT_USING ${LUMVANE_NOTICE_SOURCE_libbacktrace} ${LUMVANE_NOTICE_SOURCE_gcc-runtime})
list(REMOVE_DUPLICATES LUMVANE_BUILT_USING)
list(JOIN LUMVANE_BUILT_USING ", " LUMVANE_BUILT_USING)
if(LUMVANE_STATIC)
  list(APPEND linked glibc)
endif()
lumvane_notices(${CMAKE_BINARY_DIR}/doc/copyright lumvane ${linked})

set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumvane)
foreach(component lumvane deb)
  if(component STREQUAL "lumvane")
    set(program lumvane)
    set(copyright ${CMAKE_BINARY_DIR}/doc/copyright)
    set(only_when_named)
  else()
    set(program ${LUMVANE_DEB_PROGRAM})
    set(copyright ${CMAKE_BINARY_DIR}/doc/deb/copyright)
    set(only_when_named EXCLUDE_FROM_ALL)
  endif()
  get_target_property(stripped ${program} LUMVANE_SHIPPED_PROGRAM)
  install(PROGRAMS ${stripped} DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ${component} ${only_when_named})
  install(FILES ${CMAKE_BINARY_DIR}/doc/lumvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component} ${only_when_named})
  install(FILES ${copyright} DESTINATION ${doc} COMPONENT ${component} ${only_when_named})
endforeach()
if(LUMVANE_STATIC)
  # The static C library's license goes with the program (the notices
  # point to it); Debian keeps its text in base-files.
  install(FILES /usr/share/common-licenses/LGPL-2.1 DESTINATION ${doc} COMPONENT lumvane)
endif()
# /usr/lib/debug whatever the multiarch library directory. The debug
# package's documentation is the program's, as in Debian's own -dbgsym
# packages.
get_target_property(debug_root ${LUMVANE_DEB_PROGRAM} LUMVANE_DEBUG_ROOT)
install(DIRECTORY ${debug_root}/ DESTINATION lib/debug COMPONENT dbgsym EXCLUDE_FROM_ALL)
file(CREATE_LINK lumvane ${CMAKE_BINARY_DIR}/doc/lumvane-dbgsym SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/doc/lumvane-dbgsym DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc
        COMPONENT dbgsym EXCLUDE_FROM_ALL)
