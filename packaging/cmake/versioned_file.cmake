# Writes OUTPUT from the template TEMPLATE: its @LUMVANE_VERSION@ and
# @LUMVANE_VERSION_NUMBERS@ (0.1.1.0) are the source's, from STAMP
# (source_version.cmake); @LUMVANE_VERSION_NUMBERS_RC@ (0,1,1,0) and
# @LUMVANE_VERSION_RC_FLAGS@ (VS_FF_PRERELEASE for a version to come,
# 0 for a release) the same as a resource script writes them; the other
# @NAME@ what was given with -D.
#
#   cmake -DSTAMP=FILE -DTEMPLATE=FILE -DOUTPUT=FILE [-DNAME=VALUE...]
#         -P versioned_file.cmake
cmake_minimum_required(VERSION 3.25)
include(${STAMP})
string(REPLACE "." "," LUMVANE_VERSION_NUMBERS_RC "${LUMVANE_VERSION_NUMBERS}")
set(LUMVANE_VERSION_RC_FLAGS 0)
if(NOT LUMVANE_RELEASE)
  set(LUMVANE_VERSION_RC_FLAGS VS_FF_PRERELEASE)
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
