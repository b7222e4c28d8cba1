# Run by cpack's External generator once it staged the components deb and
# dbgsym (cmake/LinuxPackage.cmake): makes lumvane_VERSION_ARCH.deb and
# lumvane-dbgsym_VERSION_ARCH.deb as Debian's own tools make a package:
#
# - the Maintainer is LUMVANE_MAINTAINER, else DEBFULLNAME <DEBEMAIL>; with
#   neither, no .deb is made;
# - the Debian changelog is written from CHANGELOG.md
#   (cmake/debian_changelog.py) and compressed with gzip -9n;
# - Depends comes from dpkg-shlibdeps, which reads the shared libraries the
#   program needs and the symbols it takes from each. For a cross build it
#   reads the cross C library (libc6-ARCH-cross), whose dependency
#   information names the package with its architecture (libc6:arm64), as
#   the package of the architecture built for;
# - Built-Using names the Debian source packages of what is linked in
#   statically (cmake/Notices.cmake);
# - the debug package is marked as Debian's -dbgsym packages are, with the
#   program's build ID;
# - dpkg-deb builds each package, files owned by root, time stamps
#   SOURCE_DATE_EPOCH (cmake/CPackProject.cmake).
cmake_policy(SET CMP0009 NEW)  # symbolic links are listed, not followed
set(version ${CPACK_PACKAGE_VERSION})
set(arch ${CPACK_LUMVANE_DEB_ARCH})
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/debian)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

include(${CMAKE_CURRENT_LIST_DIR}/RunCommand.cmake)
set(LUMVANE_RUN_DIRECTORY ${work})

if(CPACK_LUMVANE_MAINTAINER)
  set(maintainer "${CPACK_LUMVANE_MAINTAINER}")
elseif(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  message(FATAL_ERROR "the .deb needs a maintainer: set LUMVANE_MAINTAINER to \"Name <address>\" "
                      "when configuring, or DEBFULLNAME and DEBEMAIL in the environment")
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "the maintainer \"${maintainer}\" is not \"Name <address>\"")
endif()
if(NOT CPACK_LUMVANE_BUILT_USING)
  message(FATAL_ERROR "dpkg knows no Debian source package of the static C++ runtime and "
                      "libbacktrace that the program holds: the .deb cannot name them "
                      "(Built-Using)")
endif()

# The changelog.
set(program_root ${stage}/deb)
set(doc ${program_root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/lumvane)
lumvane_run(${CPACK_LUMVANE_PYTHON} ${CPACK_LUMVANE_SOURCE_DIR}/cmake/debian_changelog.py
    ${CPACK_LUMVANE_SOURCE_DIR} ${version} ${CPACK_LUMVANE_SOURCE_TIME} ${maintainer}
    ${work}/changelog)
lumvane_run(gzip -9n ${work}/changelog)
file(RENAME ${work}/changelog.gz ${doc}/changelog.gz)
# Written under the builder's umask; in the package as every document.
file(CHMOD ${doc}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Depends, from the program's shared libraries.
set(program ${program_root}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/lumvane)
file(WRITE ${work}/debian/control "Source: lumvane\n\nPackage: lumvane\nArchitecture: any\n")
set(shlibdeps dpkg-shlibdeps -O)
if(CPACK_LUMVANE_CROSS_LIBRARY_DIR)
  # Each library the program needs, by the cross package that holds it.
  lumvane_run(${CPACK_LUMVANE_READELF} --dynamic ${program})
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${output}")
  set(local_shlibs)
  foreach(library IN LISTS needed)
    string(REGEX REPLACE "^Shared library: \\[(.*)\\]$" "\\1" library "${library}")
    lumvane_run(dpkg-query --search ${CPACK_LUMVANE_CROSS_LIBRARY_DIR}/${library})
    string(REGEX REPLACE ":.*" "" package "${output}")
    lumvane_run(dpkg-query --control-path ${package} shlibs)
    string(STRIP "${output}" shlibs)
    file(READ ${shlibs} entries)
    string(REGEX REPLACE ":${arch}([ ,\n]|$)" "\\1" entries "${entries}")
    string(APPEND local_shlibs "${entries}")
  endforeach()
  file(WRITE ${work}/shlibs.local "${local_shlibs}")
  set(ENV{DEB_HOST_ARCH} ${arch})
  list(APPEND shlibdeps -L${work}/shlibs.local -l${CPACK_LUMVANE_CROSS_LIBRARY_DIR})
endif()
lumvane_run(${shlibdeps} -e${program})
if(NOT output MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependency of ${program}")
endif()
set(depends "${CMAKE_MATCH_1}")

# The program's build ID, by which its debug file is named.
lumvane_run(${CPACK_LUMVANE_READELF} --notes ${program})
if(NOT output MATCHES "Build ID: ([0-9a-f]+)")
  message(FATAL_ERROR "${program} has no build ID")
endif()
set(build_id ${CMAKE_MATCH_1})

# Installed-Size as dpkg-gencontrol counts it: each regular file and
# symbolic link by its size in KiB, rounded up; anything else 1 KiB.
function(installed_size root variable)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true "${root}/*")
  set(kib 0)
  foreach(path IN LISTS paths)
    if(IS_SYMLINK "${path}")
      file(READ_SYMLINK "${path}" target)
      string(LENGTH "${target}" size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    elseif(NOT IS_DIRECTORY "${path}")
      file(SIZE "${path}" size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    else()
      math(EXPR kib "${kib} + 1")
    endif()
  endforeach()
  set(${variable} ${kib} PARENT_SCOPE)
endfunction()

# DESCRIPTION as a control field: the synopsis, then the lines indented.
function(description_field text variable)
  string(REPLACE "\n" "\n " text "${text}")
  set(${variable} "Description: ${text}\n" PARENT_SCOPE)
endfunction()

# Writes ROOT/DEBIAN (control, md5sums) and builds ROOT into OUTPUT.
function(build_package root fields output)
  installed_size(${root} size)
  string(REPLACE "@SIZE@" ${size} fields "${fields}")
  file(GLOB_RECURSE files RELATIVE ${root} "${root}/*")
  list(SORT files)
  set(md5sums)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${root}/${file}")
      file(MD5 "${root}/${file}" sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root}/DEBIAN)
  file(WRITE ${root}/DEBIAN/control "${fields}")
  file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
  file(CHMOD ${root}/DEBIAN PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/md5sums
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  lumvane_run(dpkg-deb --root-owner-group -Zxz --build ${root} ${output})
endfunction()

set(deb ${CPACK_TOPLEVEL_DIRECTORY}/lumvane_${version}_${arch}.deb)
set(dbgsym ${CPACK_TOPLEVEL_DIRECTORY}/lumvane-dbgsym_${version}_${arch}.deb)
description_field("${CPACK_LUMVANE_DESCRIPTION}" description)
build_package(${program_root} "\
Package: lumvane
Version: ${version}
Architecture: ${arch}
Maintainer: ${maintainer}
Installed-Size: @SIZE@
Depends: ${depends}
Built-Using: ${CPACK_LUMVANE_BUILT_USING}
Section: utils
Priority: optional
${description}" ${deb})
description_field("${CPACK_LUMVANE_DBGSYM_DESCRIPTION}" description)
build_package(${stage}/dbgsym "\
Package: lumvane-dbgsym
Source: lumvane
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${maintainer}
Installed-Size: @SIZE@
Depends: lumvane (= ${version})
Section: debug
Priority: optional
${description}Build-Ids: ${build_id}
" ${dbgsym})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${deb} ${dbgsym})
