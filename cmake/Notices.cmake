# The notices of what a shipped program holds: lumvane's own code, the
# tables derived from the Unicode Character Database, and whatever the link
# put into it from other projects, each with its copyright, its license text
# (or, for the GNU licenses, where Debian keeps the text) and the Debian
# source package it came from. Written in Debian's machine-readable
# copyright format, the form of a .deb's usr/share/doc/PACKAGE/copyright;
# the .tar.gz and the .zip carry the same form.
#
#   lumvane_debian_source(ARCHIVE VARIABLE)
#       VARIABLE: "source (= version)" of the Debian package that holds the
#       file ARCHIVE, empty when dpkg does not know it
#   lumvane_notices(OUTPUT PROGRAM LIBRARY...)
#       writes OUTPUT for the program named PROGRAM, which holds the LIBRARYs:
#       libbacktrace, gcc-runtime, glibc, mingw-w64, winpthreads (lumvane
#       and the Unicode tables are in every program)
#
# The libraries' files are found by the compiler of the build
# (-print-file-name); LUMVANE_NOTICE_SOURCE_<library> holds each one's Debian
# source package after lumvane_notices, for the .deb's Built-Using.
include_guard(GLOBAL)

function(lumvane_debian_source archive variable)
  set(${variable} "" PARENT_SCOPE)
  find_program(LUMVANE_DPKG_QUERY dpkg-query)
  if(NOT LUMVANE_DPKG_QUERY OR NOT EXISTS "${archive}")
    return()
  endif()
  # dpkg names a file by the path it installed, which may run through a
  # symbolic link (/lib is /usr/lib): each form of the path is tried.
  file(REAL_PATH "${archive}" real)
  foreach(path IN ITEMS "${archive}" "${real}")
    execute_process(COMMAND ${LUMVANE_DPKG_QUERY} --search "${path}"
                    OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE failed)
    if(failed EQUAL 0 AND owner MATCHES "^([^:, ]+)")
      execute_process(COMMAND ${LUMVANE_DPKG_QUERY} --show
                              "--showformat=\${source:Package} (= \${source:Version})"
                              ${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE source ERROR_QUIET RESULT_VARIABLE failed)
      if(failed EQUAL 0 AND source MATCHES "^[a-z0-9][a-z0-9+.-]+ \\(= [^)]+\\)$")
        set(${variable} "${source}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# TEXT as the lines of a field's value: each line indented by a space, an
# empty line as " .".
function(lumvane_field_lines text variable)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Where the compiler driver that links the runtime finds NAME: the
# compiler's own, for Windows the mingw GCC whose runtime clang links.
function(lumvane_print_file name variable)
  set(driver ${CMAKE_CXX_COMPILER})
  if(WIN32)
    set(driver ${LUMVANE_MINGW_TRIPLE}-g++-posix)
  endif()
  execute_process(COMMAND ${driver} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# One library linked into the program: its name, copyright and license, and
# the Debian source package of ARCHIVE, appended to the header's comment.
macro(lumvane_notice_item library name copyright license archive)
  lumvane_debian_source("${archive}" source)
  set(LUMVANE_NOTICE_SOURCE_${library} "${source}")
  string(APPEND items "\n - ${name}\n   ${copyright}\n   License: ${license}")
  if(source)
    string(APPEND items "\n   Debian source package: ${source}")
  endif()
  list(APPEND licenses "${license}")
endmacro()

function(lumvane_notices output program)
  set(libraries ${ARGN})
  set(notices ${CMAKE_SOURCE_DIR}/doc/notices)
  # lumvane's own license: the copyright line and the text of LICENSE.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no copyright line followed by the license text")
  endif()
  set(own_copyright "${CMAKE_MATCH_1}")
  lumvane_field_lines("${CMAKE_MATCH_2}" expat_text)
  file(READ ${notices}/unicode unicode)
  if(NOT unicode MATCHES "^Copyrigh?t? © ([0-9, -]+) ([^\n]+\\.) All rights reserved\\.")
    message(FATAL_ERROR "doc/notices/unicode: no copyright line of Unicode, Inc.")
  endif()
  set(unicode_copyright "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  lumvane_field_lines("${unicode}" unicode_text)

  set(licenses Expat Unicode-DFS-2015)
  set(items)
  set(paragraphs)
  if("libbacktrace" IN_LIST libraries)
    # The notice in the header of the libbacktrace that is linked, as the
    # configure step found both (cmake/Libbacktrace.cmake).
    set(header ${LUMVANE_BACKTRACE_HEADER})
    file(READ "${header}" text)
    if(NOT text MATCHES "\n *(Copyright \\(C\\) [^\n]+)\n *([^\n]+)\n\n(Redistribution[^*]+)\\*/")
      message(FATAL_ERROR "${header}: no copyright notice and license")
    endif()
    set(copyright "${CMAKE_MATCH_1}\n   ${CMAKE_MATCH_2}")
    lumvane_field_lines("${CMAKE_MATCH_3}" text)
    lumvane_notice_item(libbacktrace libbacktrace "${copyright}" BSD-3-clause
                        "${LUMVANE_BACKTRACE_LIBRARY}")
    string(APPEND paragraphs "\nLicense: BSD-3-clause\n${text}\n")
  endif()
  if("gcc-runtime" IN_LIST libraries)
    set(license "GPL-3+ with GCC-Runtime-Library-3.1 exception")
    lumvane_print_file(libstdc++.a archive)
    lumvane_notice_item(gcc-runtime "libstdc++ and libgcc, the runtime libraries of GCC"
                        "Copyright (C) Free Software Foundation, Inc." "${license}" "${archive}")
    file(READ ${notices}/gcc-runtime-library-exception exception)
    lumvane_field_lines("\
These libraries are free software: you can redistribute them and/or modify
them under the terms of the GNU General Public License as published by the
Free Software Foundation, either version 3 of the License, or (at your
option) any later version, with the GCC Runtime Library Exception, version
3.1, which follows.

On Debian systems, the complete text of the GNU General Public License
version 3 is in /usr/share/common-licenses/GPL-3; it is also at
https://www.gnu.org/licenses/gpl-3.0.html.

${exception}" text)
    string(APPEND paragraphs "\nLicense: ${license}\n${text}\n")
  endif()
  if("glibc" IN_LIST libraries)
    lumvane_print_file(libc.a archive)
    lumvane_notice_item(glibc "the GNU C Library"
                        "Copyright (C) Free Software Foundation, Inc. and others" LGPL-2.1+
                        "${archive}")
    if(LUMVANE_NOTICE_SOURCE_glibc MATCHES "^([^ ]+) \\(= (.*)\\)$")
      string(APPEND items "\n   Its source: apt-get source ${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
    lumvane_field_lines("\
The GNU C Library is free software; you can redistribute it and/or modify it
under the terms of the GNU Lesser General Public License as published by the
Free Software Foundation; either version 2.1 of the License, or (at your
option) any later version.

The complete text of the GNU Lesser General Public License version 2.1 is
in LGPL-2.1 beside this file; on Debian systems also in
/usr/share/common-licenses/LGPL-2.1." text)
    string(APPEND paragraphs "\nLicense: LGPL-2.1+\n${text}\n")
  endif()
  if("mingw-w64" IN_LIST libraries)
    lumvane_print_file(libmingwex.a archive)
    lumvane_notice_item(mingw-w64 "the mingw-w64 runtime"
                        "Copyright (C) 2009-2016 the mingw-w64 project\n   \
(its start-up code is in the public domain)" ZPL-2.1 "${archive}")
    file(READ ${notices}/zpl-2.1 text)
    lumvane_field_lines("${text}" text)
    string(APPEND paragraphs "\nLicense: ZPL-2.1\n${text}\n")
  endif()
  if("winpthreads" IN_LIST libraries)
    lumvane_print_file(libwinpthread.a archive)
    lumvane_notice_item(winpthreads winpthreads "Copyright (C) 2011-2016 mingw-w64 project" Expat
                        "${archive}")
  endif()
  set(comment "The program ${program} holds lumvane's own code and the tables derived from
the Unicode Character Database (the Files paragraphs below)")
  if(items)
    string(APPEND comment ", linked with:\n${items}")
  else()
    string(APPEND comment ".")
  endif()
  lumvane_field_lines("${comment}" comment)
  list(REMOVE_DUPLICATES licenses)
  list(JOIN licenses " and " expression)
  foreach(variable own_copyright unicode_copyright expression comment paragraphs
                   expat_text unicode_text)
    set(LUMVANE_${variable} "${${variable}}")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/doc/copyright.in ${output} @ONLY)
  foreach(library IN ITEMS libbacktrace gcc-runtime glibc mingw-w64 winpthreads)
    set(LUMVANE_NOTICE_SOURCE_${library} "${LUMVANE_NOTICE_SOURCE_${library}}" PARENT_SCOPE)
  endforeach()
endfunction()
