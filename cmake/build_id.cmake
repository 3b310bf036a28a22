# Writes the build's identity into a header (cmake -P): a digest of every file the binary and its
# modules are built from (src/, proto/, cmake/, the top CMakeLists.txt) and of the flavour
# (compiler, flags, build type), so two builds share it only when they are built alike from the
# same sources. The header is rewritten only when the identity changes, so an unchanged tree
# recompiles nothing.
#   cmake -DSOURCE_DIR=<tree> -DFLAVOUR=<text> -DOUTPUT=<header> -P build_id.cmake
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/* ${SOURCE_DIR}/proto/* ${SOURCE_DIR}/cmake/*)
list(APPEND files CMakeLists.txt)
list(SORT files)
set(listing "${FLAVOUR}\n")
foreach(file IN LISTS files)
  if(EXISTS ${SOURCE_DIR}/${file})
    file(SHA256 ${SOURCE_DIR}/${file} digest)
    string(APPEND listing "${digest} ${file}\n")
  endif()
endforeach()
string(SHA256 identity "${listing}")
string(SUBSTRING ${identity} 0 24 identity)
set(header "// Written by cmake/build_id.cmake: the identity every module of this build carries.\n#pragma once\n\n#define BRIX_BUILD_ID \"${identity}\"\n")
write_if_changed(${OUTPUT} "${header}")
