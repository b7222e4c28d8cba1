# Run by cpack once it made the packages. CPack writes the .tar.gz and the
# .zip with the owner of the build's files and, in the .zip, their access
# and change times; reproducible_archive.py writes them once more in a fixed
# form.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    execute_process(COMMAND ${CPACK_LUMVANE_PYTHON}
                            ${CMAKE_CURRENT_LIST_DIR}/../reproducible_archive.py
                            ${package} $ENV{SOURCE_DATE_EPOCH}
                    RESULT_VARIABLE failed)
    if(NOT failed EQUAL 0)
      message(FATAL_ERROR "could not rewrite ${package}")
    endif()
  endif()
endforeach()
