# Run by cpack once it made the packages. CPack writes the .tar.gz and the
# .zip with the owner of the build's files and, in the .zip, their access
# and change times; cmake/reproducible_archive.py writes them once more in a
# fixed form. The .debs come from dpkg-deb in a fixed form already. The
# External generator's description of the staged components (a .json file)
# is no artifact: it goes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    if(NOT CPACK_LUMVANE_PYTHON)
      message(FATAL_ERROR "Python 3 writes ${package}, and the build found none")
    endif()
    execute_process(COMMAND ${CPACK_LUMVANE_PYTHON}
                            ${CPACK_LUMVANE_SOURCE_DIR}/cmake/reproducible_archive.py
                            ${package} $ENV{SOURCE_DATE_EPOCH}
                    RESULT_VARIABLE failed)
    if(NOT failed EQUAL 0)
      message(FATAL_ERROR "could not rewrite ${package}")
    endif()
  endif()
endforeach()
