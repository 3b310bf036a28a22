// The build identity that ties the binary to its modules. A module's interface is a C++ vtable
// and its calls back into the binary are C++ symbols, so a module of another build may load and
// then misbehave (an older unpacker without its size bound, say). Every module, and the library
// the dish module brings, carries the identity of the build it came from as an ELF note
// (module_build_note.cpp, compiled into each; build_note.hpp reads it), and the loader refuses a
// file whose identity is not the binary's own before mapping it. Threads: any.
#pragma once

#include <string_view>

namespace brix::platform {

// This binary's build identity (cmake/build_id.cmake).
std::string_view binary_build_id();

}  // namespace brix::platform
