# The version resource and the manifest of a program, as Windows reads them
# (version_info.exe under Wine), carry the source's version as the build
# worked it out (STAMP, packaging/cmake/source_version.cmake): the four numbers of the
# release (to come), flagged as a development version between releases; the
# whole version in the strings.
#
#   cmake -DWINE_RUN=cmake/wine-run -DPREFIX=wineprefix -DREADER=version_info.exe
#         -DPROGRAM=lumvane.exe -DSTAMP=source_version.cmake -P version_info.cmake
foreach(variable WINE_RUN PREFIX READER PROGRAM STAMP)
  if(NOT ${variable})
    message(FATAL_ERROR "version_info.cmake: ${variable} not given")
  endif()
endforeach()
include(${STAMP})

execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${READER} ${PROGRAM} RESULT_VARIABLE status
                OUTPUT_VARIABLE read)
string(REPLACE "\r\n" "\n" read "${read}")
if(LUMVANE_RELEASE)
  set(flags 0x0)
else()
  set(flags 0x2)  # VS_FF_PRERELEASE
endif()
string(CONCAT expected "fixed=${LUMVANE_VERSION_NUMBERS}\n" "product=${LUMVANE_VERSION_NUMBERS}\n"
                       "flags=${flags}\n" "FileVersion=${LUMVANE_VERSION}\n"
                       "ProductVersion=${LUMVANE_VERSION}\n" "ProductName=lumvane\n")
string(FIND "${read}" "${expected}" at)
string(FIND "${read}"
       "\nmanifest=<assemblyIdentity type=\"win32\" name=\"lumvane\" version=\"${LUMVANE_VERSION_NUMBERS}\" "
       identity)
if(NOT status EQUAL 0 OR NOT at EQUAL 0 OR identity EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} (${LUMVANE_VERSION}): version_info ended with ${status}, "
                      "reading:\n${read}")
endif()
message(STATUS "${PROGRAM}: ${LUMVANE_VERSION}, ${LUMVANE_VERSION_NUMBERS}")
