// The operating system's text for an error number, as strerror words it but safe from any
// thread: std::strerror may share one buffer between threads, std::system_category() does not.
#pragma once

#include <cerrno>
#include <string>

namespace brix {

// Called without an argument, the text of errno as it stands at the call.
std::string errno_text(int error = errno);

}  // namespace brix
