# Packs the Windows build and checks what the .zip holds: the program with
# its PDB, the README, the license and the notices of what the program holds
# from other projects. Packing runs with the Python in LUMVANE_PYTHON where
# it is set (tests/with_python.sh), else with the configure step's.
set(python)
if(DEFINED ENV{LUMVANE_PYTHON})
  set(python -D CPACK_LUMVANE_PYTHON=$ENV{LUMVANE_PYTHON})
endif()
file(REMOVE_RECURSE ${BUILD}/package-test)
execute_process(COMMAND cpack --config ${BUILD}/CPackConfig.cmake -B ${BUILD}/package-test ${python}
                RESULT_VARIABLE packed OUTPUT_QUIET)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "cpack failed")
endif()
file(GLOB zips ${BUILD}/package-test/lumvane-*-windows-x86_64.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .zip, found: ${zips}")
endif()
file(ARCHIVE_EXTRACT INPUT ${zips} DESTINATION ${BUILD}/package-test/unpacked)
foreach(entry bin/lumvane.exe bin/lumvane.pdb README.md LICENSE NOTICES.txt)
  if(NOT EXISTS ${BUILD}/package-test/unpacked/${entry})
    message(FATAL_ERROR "missing from the .zip: ${entry}")
  endif()
endforeach()
file(READ ${BUILD}/package-test/unpacked/NOTICES.txt notices)
foreach(text "\nCopyright: 2022 Unicode®, Inc.\nLicense: Unicode-DFS-2016\n"
             "\n © 2022 Unicode®, Inc.\n" "\nLicense: Unicode-DFS-2016\n See Terms of Use"
             "\n    License: GPL-3+ with GCC-Runtime-Library-3.1 exception\n"
             "\n    GCC RUNTIME LIBRARY EXCEPTION\n" "\n  - the mingw-w64 runtime\n"
             "\n    License: ZPL-2.1\n" "\n  - winpthreads\n" "\nLicense: Expat\n"
             "\nSource: ")
  string(FIND "${notices}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "NOTICES.txt in the .zip does not hold \"${text}\"")
  endif()
endforeach()
if(notices MATCHES "libbacktrace|GNU C Library")
  message(FATAL_ERROR "NOTICES.txt in the .zip names what lumvane.exe does not hold")
endif()
file(REMOVE_RECURSE ${BUILD}/package-test)
