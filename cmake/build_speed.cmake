# Compile time. Parsing the standard library, Boost.JSON, fmt/spdlog and SQLiteCpp, and compiling
# the templates they bring, is most of what one of our small files costs: each target parses the
# heavy headers once (precompiled), and the library compiles its sources in batches of 16 (a unity
# build), so a name in one of its files' anonymous namespaces must not repeat another file's.
set(BRIX_PRECOMPILED_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <system_error> <thread> <utility> <variant> <vector>
    <boost/describe.hpp> <boost/json.hpp> <fmt/format.h> <spdlog/logger.h> <SQLiteCpp/SQLiteCpp.h>)

function(brix_precompile target)
  target_precompile_headers(${target} PRIVATE ${BRIX_PRECOMPILED_HEADERS} ${ARGN})
endfunction()

function(brix_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  # Included into a batch, a file is no longer the main file, and GCC then warns of every member
  # whose type sits in that file's anonymous namespace.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# lld links the large sanitizer-instrumented test binaries several times faster than the default
# linker; scripts/install-deps installs it, and a machine without it links as before.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld BRIX_HAVE_LLD)
if(BRIX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
