// The build identity that ties the binary to its modules. A module's interface is a C++ vtable
// and its calls back into the binary are C++ symbols, so a module of another build may load and
// then misbehave (an older unpacker without its size bound, say). Every module exports the
// identity of the build it came from (module_build_id_export.cpp, compiled into each), and the
// loader refuses one whose identity is not the binary's own. Threads: any.
#pragma once

#include <string_view>

namespace brix::platform {

// The C function every module exports: `const char* brix_module_build_id()`.
inline constexpr const char* kModuleBuildIdSymbol = "brix_module_build_id";

// This binary's build identity (cmake/build_id.cmake).
std::string_view binary_build_id();

}  // namespace brix::platform
