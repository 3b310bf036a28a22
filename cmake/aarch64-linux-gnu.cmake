# Cross-builds for 64-bit ARM boards with Debian's cross compiler (crossbuild-essential-arm64)
# against the arm64 sysroot that scripts/arm64-sysroot makes (BRIX_SYSROOT). Programs that run
# during the build (protoc, the gRPC code generator) come from the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT BRIX_SYSROOT)
  set(BRIX_SYSROOT "$ENV{BRIX_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${BRIX_SYSROOT}")
  message(FATAL_ERROR "BRIX_SYSROOT must name the arm64 sysroot (scripts/arm64-sysroot makes it)")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIX_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${BRIX_SYSROOT}")
# ccache's base_dir rewrites the sysroot into a relative path, which CMake's compiler probe resolves
# against the wrong folder: the sysroot's include directories then pass for foreign ones and come
# back as -isystem ahead of libstdc++'s headers, whose #include_next finds the wrong files. The probes
# run during configuration only, so they go without the rewrite; the build itself keeps it.
set(ENV{CCACHE_BASEDIR} "")
set(CMAKE_FIND_ROOT_PATH "${BRIX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${BRIX_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${BRIX_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${BRIX_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
