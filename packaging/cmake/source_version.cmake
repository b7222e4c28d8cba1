# The version and the time of the source tree, which every artifact carries:
# the packages, the manual page, the Windows version resource and manifest.
#
#   lumvane_source_version(SOURCE_DIR PROJECT_VERSION GIT)
#
# sets, in the caller's scope,
#
#   LUMVANE_VERSION          0.1.1~dev20261220.183544, or 0.1.0 for a release
#   LUMVANE_VERSION_NUMBERS  the four numbers of a Windows version, 0.1.1.0
#   LUMVANE_RELEASE          ON for a release, OFF for a version to come
#   LUMVANE_SOURCE_TIME      the source's time, in seconds since the epoch
#
# Run as a script, it writes them to a file for the build that needs them
# (the Windows version resource), rewriting it only when one changes, so that
# what is made from it is made again only then:
#
#   cmake -DSOURCE_DIR=DIR -DPROJECT_VERSION=X.Y.Z [-DGIT=git] -DSTAMP=FILE
#         -P source_version.cmake
#
# The source time is SOURCE_DATE_EPOCH when it is set, else the time of the
# last commit when DIR is the top of a git work tree, else the commit time
# that `git archive` wrote into packaging/commit-time of an export, else the
# newest release date in CHANGELOG.md (midnight UTC): a tree exported without
# git gives the same artifacts wherever it is built. With nothing under
# [Unreleased] the tree is the release PROJECT_VERSION, which must then be
# CHANGELOG.md's newest release; with unreleased entries it is the version to
# come, PROJECT_VERSION when that is not released yet, else PROJECT_VERSION
# with its last number one higher, followed by "~dev" and the source time:
# sorted after every release before it and before the release itself
# (dpkg --compare-versions), and a new version for every new commit.
# Windows' four numbers have no room for what follows "~": they are those
# of the release (to come), with a fourth number 0.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# Midnight UTC at the start of DATE (YYYY-MM-DD), in seconds since the
# epoch, in VARIABLE.
function(lumvane_midnight date variable)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-0?([0-9]+)-0?([0-9]+)$" matched "${date}")
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  # Days since 1970-01-01 of the Gregorian calendar, in years that begin
  # in March, so that a leap day is the last day of its year.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
                  + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()

# The last commit's time in VARIABLE, when SOURCE_DIR is the top of a git
# work tree (a tree exported into another repository's work tree is not);
# else nothing.
function(lumvane_commit_time source_dir git variable)
  set(${variable} "" PARENT_SCOPE)
  if(NOT git)
    return()
  endif()
  execute_process(COMMAND ${git} -C ${source_dir} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source_dir}" source_dir)
  if(NOT top STREQUAL source_dir)
    return()
  endif()
  execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(failed EQUAL 0 AND time MATCHES "^[0-9]+$")
    set(${variable} ${time} PARENT_SCOPE)
  endif()
endfunction()

# The version of the tree at SOURCE_DIR, whose CMakeLists.txt says
# PROJECT_VERSION; GIT is git, or empty where there is none.
function(lumvane_source_version source_dir project_version git)
  if(NOT project_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "the version in CMakeLists.txt, ${project_version}, is not X.Y.Z")
  endif()
  # The releases, newest first, and whether anything is unreleased: from
  # the headings "## [VERSION] - DATE" and the items "- ..." below them.
  # Brackets and semicolons go first, so that each line is one list item.
  file(READ ${source_dir}/CHANGELOG.md text)
  string(REPLACE "[" "" text "${text}")
  string(REPLACE "]" "" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(section)
  set(unreleased OFF)
  set(releases)
  set(dates)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+)( - ([0-9-]+))?$")
      set(section ${CMAKE_MATCH_1})
      if(NOT section STREQUAL "Unreleased")
        if(NOT CMAKE_MATCH_3)
          message(FATAL_ERROR "CHANGELOG.md gives no date for ${section}")
        endif()
        list(APPEND releases ${section})
        list(APPEND dates ${CMAKE_MATCH_3})
      endif()
    elseif(section STREQUAL "Unreleased" AND line MATCHES "^- ")
      set(unreleased ON)
    endif()
  endforeach()

  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(time $ENV{SOURCE_DATE_EPOCH})
  else()
    lumvane_commit_time(${source_dir} "${git}" time)
    if(NOT time AND EXISTS ${source_dir}/packaging/commit-time)
      file(STRINGS ${source_dir}/packaging/commit-time exported LIMIT_COUNT 1)
      if(exported MATCHES "^[0-9]+$")
        set(time ${exported})
      endif()
    endif()
    if(NOT time)
      foreach(date IN LISTS dates)
        lumvane_midnight(${date} midnight)
        if(NOT time OR midnight GREATER time)
          set(time ${midnight})
        endif()
      endforeach()
    endif()
    if(NOT time)
      message(FATAL_ERROR "no SOURCE_DATE_EPOCH, no git, no exported commit time and no release "
                          "date in CHANGELOG.md: the source has no time")
    endif()
  endif()

  list(GET releases 0 newest)
  if(NOT unreleased)
    if(NOT newest STREQUAL project_version)
      message(FATAL_ERROR "nothing in CHANGELOG.md is unreleased, but its newest release is not "
                          "${project_version}, the version in CMakeLists.txt")
    endif()
    set(version ${project_version})
  else()
    set(version ${project_version})
    list(FIND releases ${project_version} released)
    if(NOT released EQUAL -1)
      string(REGEX MATCH "^(.*)\\.([0-9]+)$" matched ${project_version})
      math(EXPR last "${CMAKE_MATCH_2} + 1")
      set(version ${CMAKE_MATCH_1}.${last})
    endif()
  endif()
  set(numbers ${version}.0)
  if(unreleased)
    # The time as the environment's SOURCE_DATE_EPOCH, which
    # string(TIMESTAMP) reads in place of the clock.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${time})
    string(TIMESTAMP date "%Y%m%d.%H%M%S" UTC)
    if(saved STREQUAL "")
      unset(ENV{SOURCE_DATE_EPOCH})
    else()
      set(ENV{SOURCE_DATE_EPOCH} ${saved})
    endif()
    string(APPEND version "~dev${date}")
  endif()

  set(release ON)
  if(unreleased)
    set(release OFF)
  endif()
  set(LUMVANE_VERSION ${version} PARENT_SCOPE)
  set(LUMVANE_VERSION_NUMBERS ${numbers} PARENT_SCOPE)
  set(LUMVANE_RELEASE ${release} PARENT_SCOPE)
  set(LUMVANE_SOURCE_TIME ${time} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumvane_source_version(${SOURCE_DIR} ${PROJECT_VERSION} "${GIT}")
  set(content "set(LUMVANE_VERSION \"${LUMVANE_VERSION}\")
set(LUMVANE_VERSION_NUMBERS \"${LUMVANE_VERSION_NUMBERS}\")
set(LUMVANE_RELEASE ${LUMVANE_RELEASE})
set(LUMVANE_SOURCE_TIME ${LUMVANE_SOURCE_TIME})
")
  set(old)
  if(EXISTS ${STAMP})
    file(READ ${STAMP} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${STAMP} "${content}")
  endif()
endif()
