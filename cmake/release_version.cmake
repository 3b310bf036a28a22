# Writes the release version into a header (cmake -P). A version given (VERSION) is taken as it
# is; otherwise it is worked out from the commit the tree is built from: the commit's UTC date and
# how many commits of that day its history holds, so the third commit of 18 December 2026 is
# 2026-12-18.3. Every later commit of main is then a newer version by the update rules (a later
# day, or the same day with a higher patch number), and two builds of one commit get the same
# one. A tree without its whole history (an unpacked archive, a shallow clone) cannot count, so
# it stops the build unless a version is given. The header is rewritten only when the version
# changes, so an unchanged commit recompiles nothing.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<header> [-DVERSION=<version>] -P release_version.cmake
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

function(history_fails why)
  message(FATAL_ERROR "release version: ${why}; give the release as BRIX_VERSION (YYYY-MM-DD.N)")
endfunction()

function(git_output out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C git -C ${SOURCE_DIR} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE complaint
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    history_fails("git ${ARGV1} failed in ${SOURCE_DIR}: ${complaint}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(VERSION)
  set(version "${VERSION}")
else()
  find_program(GIT git)
  if(NOT GIT)
    history_fails("no git to read the commit's history with")
  endif()
  git_output(top rev-parse --show-toplevel)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
  # An unpacked archive inside some other clone would count that clone's commits.
  if(NOT top STREQUAL source)
    history_fails("${SOURCE_DIR} is not the top of a git clone")
  endif()
  git_output(shallow rev-parse --is-shallow-repository)
  if(NOT shallow STREQUAL "false")
    history_fails("${SOURCE_DIR} is a shallow clone, whose history is cut")
  endif()
  git_output(days log --format=%cd --date=format-local:%Y-%m-%d HEAD)
  string(REPLACE "\n" ";" days "${days}")
  list(GET days 0 day)
  list(FILTER days INCLUDE REGEX "^${day}$")
  list(LENGTH days count)
  set(version "${day}.${count}")
endif()

if(NOT version MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]([.][0-9]+|-[A-Za-z0-9._-]+)?$")
  message(FATAL_ERROR "BRIX_VERSION ${version} is not YYYY-MM-DD, YYYY-MM-DD.N or YYYY-MM-DD-label")
endif()
set(header "// Written by cmake/release_version.cmake: the server's release. Only the few files that state the\n// release include it, so a new release recompiles only them.\n#pragma once\n\n#define BRIX_VERSION \"${version}\"\n")
write_if_changed(${OUTPUT} "${header}")
