# The notices of what a shipped program holds, in Debian's machine-readable
# copyright format: the Files paragraphs are lumvane's source (its own code,
# and the tables derived from the Unicode Character Database), and the
# header's comment names what the link put into the program from other
# projects, each with its copyright and license. The Debian package's
# copyright file (packaging/debian/copyright) is this for the program the
# package holds, and the package test holds the two to each other; the
# .tar.gz and the .zip carry it for their programs.
#
#   lumvane_notices(OUTPUT PROGRAM LIBRARY...)
#       writes OUTPUT for the program named PROGRAM, which holds the LIBRARYs:
#       libbacktrace, gcc-runtime, glibc, mingw-w64, winpthreads
#
# Reads LUMVANE_SOURCE_DIR (the source tree), LUMVANE_CXX_COMPILER (whose
# driver finds the libraries: -print-file-name), LUMVANE_MINGW_TRIPLE (the
# Windows build's, whose mingw GCC's runtime clang links) and
# LUMVANE_BACKTRACE_HEADER (the libbacktrace the build links).
include_guard(GLOBAL)

# TEXT as the lines of a field's value: each line indented by INDENT
# spaces and one more, an empty line as " .".
function(lumvane_field_lines text indent variable)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "[ \t\n]+$" "" text "${text}")
  string(REPEAT " " ${indent} pad)
  string(REPLACE "\n" "\n ${pad}" text " ${pad}${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Where the compiler driver that links the runtime finds NAME: the
# compiler's own, for Windows the mingw GCC whose runtime clang links.
function(lumvane_print_file name variable)
  set(driver ${LUMVANE_CXX_COMPILER})
  if(LUMVANE_MINGW_TRIPLE)
    set(driver ${LUMVANE_MINGW_TRIPLE}-g++-posix)
  endif()
  execute_process(COMMAND ${driver} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# "source=version" of the Debian source package that holds the file
# ARCHIVE, for apt-get source; empty when dpkg does not know it. dpkg names
# a file by the path it installed, which may run through a symbolic link
# (/lib is /usr/lib): each form of the path is tried.
function(lumvane_debian_source archive variable)
  set(${variable} "" PARENT_SCOPE)
  find_program(LUMVANE_DPKG_QUERY dpkg-query)
  if(NOT LUMVANE_DPKG_QUERY OR NOT EXISTS "${archive}")
    return()
  endif()
  file(REAL_PATH "${archive}" real)
  foreach(path IN ITEMS "${archive}" "${real}")
    execute_process(COMMAND ${LUMVANE_DPKG_QUERY} --search "${path}"
                    OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE failed)
    if(failed EQUAL 0 AND owner MATCHES "^([^:, ]+)")
      execute_process(COMMAND ${LUMVANE_DPKG_QUERY} --show
                              "--showformat=\${source:Package}=\${source:Version}"
                              ${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE source ERROR_QUIET RESULT_VARIABLE failed)
      if(failed EQUAL 0 AND source MATCHES "^[a-z0-9][a-z0-9+.-]+=[^ ]+$")
        set(${variable} "${source}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# One library linked into the program, appended to the comment: its name,
# copyright and license, then TEXT, the license's terms.
macro(lumvane_notice_item name copyright license text)
  lumvane_field_lines("${text}" 3 terms)
  string(APPEND items "\n .\n  - ${name}\n    ${copyright}\n    License: ${license}\n    .\n${terms}")
endmacro()

function(lumvane_notices output program)
  set(libraries ${ARGN})
  set(source_dir ${LUMVANE_SOURCE_DIR})
  set(notices ${source_dir}/packaging/notices)
  # lumvane's own license: the copyright line and the text of LICENSE.
  file(READ ${source_dir}/LICENSE license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no copyright line followed by the license text")
  endif()
  set(own_copyright "${CMAKE_MATCH_1}")
  set(expat "${CMAKE_MATCH_2}")
  lumvane_field_lines("${expat}" 0 expat_text)
  # The Unicode data: the notice its files carry, and the terms it names.
  file(READ ${notices}/unicode notice)
  if(NOT notice MATCHES "^© ([0-9]+ [^\n]+)\n")
    message(FATAL_ERROR "packaging/notices/unicode: no copyright line of Unicode, Inc.")
  endif()
  set(unicode_copyright "${CMAKE_MATCH_1}")
  file(STRINGS ${source_dir}/scratchpad/unicode_tables.cpp generated LIMIT_COUNT 2)
  if(NOT generated MATCHES "Unicode Character Database ([0-9.]+[0-9])")
    message(FATAL_ERROR "scratchpad/unicode_tables.cpp does not name its Unicode version")
  endif()
  lumvane_field_lines("\
Ranges of code points derived (modified) from UnicodeData.txt and
DerivedCoreProperties.txt of the Unicode Character Database ${CMAKE_MATCH_1} by
tools/gen_unicode_tables.py. The data files carry this notice:

${notice}
Their terms for data files are the license below." 0 unicode_comment)
  file(READ ${notices}/unicode-license unicode_text)
  lumvane_field_lines("${unicode_text}" 0 unicode_text)

  set(items)
  if("libbacktrace" IN_LIST libraries)
    # The notice in the header of the libbacktrace that is linked, as the
    # configure step found both (cmake/Libbacktrace.cmake).
    file(READ "${LUMVANE_BACKTRACE_HEADER}" text)
    if(NOT text MATCHES "\n *(Copyright \\(C\\) [^\n]+)\n *([^\n]+)\n\n(Redistribution[^*]+)\\*/")
      message(FATAL_ERROR "${LUMVANE_BACKTRACE_HEADER}: no copyright notice and license")
    endif()
    lumvane_notice_item(libbacktrace "${CMAKE_MATCH_1}\n    ${CMAKE_MATCH_2}" BSD-3-clause
                        "${CMAKE_MATCH_3}")
  endif()
  if("gcc-runtime" IN_LIST libraries)
    file(READ ${notices}/gcc-runtime-library-exception exception)
    lumvane_notice_item("libstdc++ and libgcc, the runtime libraries of GCC"
                        "Copyright (C) Free Software Foundation, Inc."
                        "GPL-3+ with GCC-Runtime-Library-3.1 exception" "\
These libraries are free software: you can redistribute them and/or modify
them under the terms of the GNU General Public License as published by the
Free Software Foundation, either version 3 of the License, or (at your
option) any later version, with the GCC Runtime Library Exception, version
3.1, which follows.

On Debian systems, the complete text of the GNU General Public License
version 3 is in /usr/share/common-licenses/GPL-3; it is also at
https://www.gnu.org/licenses/gpl-3.0.html.

${exception}")
  endif()
  if("glibc" IN_LIST libraries)
    lumvane_print_file(libc.a archive)
    lumvane_debian_source("${archive}" source)
    set(where "")
    if(source)
      set(where "\n\nIts source, as Debian has it: apt-get source ${source}")
    endif()
    lumvane_notice_item("the GNU C Library" "Copyright (C) Free Software Foundation, Inc. and others"
                        LGPL-2.1+ "\
The GNU C Library is free software; you can redistribute it and/or modify it
under the terms of the GNU Lesser General Public License as published by the
Free Software Foundation; either version 2.1 of the License, or (at your
option) any later version.

The complete text of the GNU Lesser General Public License version 2.1 is
in LGPL-2.1 beside this file; on Debian systems also in
/usr/share/common-licenses/LGPL-2.1.${where}")
  endif()
  if("mingw-w64" IN_LIST libraries)
    file(READ ${notices}/zpl-2.1 text)
    lumvane_notice_item("the mingw-w64 runtime" "Copyright (C) 2009-2016 the mingw-w64 project
    (its start-up code is in the public domain)" ZPL-2.1 "${text}")
  endif()
  if("winpthreads" IN_LIST libraries)
    lumvane_notice_item(winpthreads "Copyright (C) 2011-2016 mingw-w64 project" Expat "${expat}")
  endif()
  set(comment " The program ${program} holds lumvane's own code and the tables derived from the
 Unicode Character Database (the Files paragraphs below)")
  if(items)
    string(APPEND comment "; its link put into it\n from other projects:${items}")
  else()
    string(APPEND comment ".")
  endif()
  lumvane_field_lines("\
the lumvane source tree, whose release is the upstream tarball of the
Debian source package (packaging/debian-build makes it)" 0 source)
  string(REGEX REPLACE "^ " "" source "${source}")
  foreach(variable source comment own_copyright unicode_copyright unicode_comment expat_text
                   unicode_text)
    set(LUMVANE_${variable} "${${variable}}")
  endforeach()
  configure_file(${source_dir}/packaging/copyright.in ${output} @ONLY)
endfunction()
