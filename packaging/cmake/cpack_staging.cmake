# Run by cpack after it installed the files to pack, before it packs them.
# The directories were made under the builder's umask; in the packages they
# are 0755 whatever it was. The files have the modes the install rules give.
# Symbolic links are listed, not followed.
cmake_policy(SET CMP0009 NEW)
file(GLOB_RECURSE paths LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS paths)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
