// The request gate's first check: a path it refuses outright, compared as received (still
// percent-encoded), the same text the router matches. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace brix::middleware {

// "//", "/../", "/./", a backslash or a NUL byte.
bool is_malformed_path(std::string_view path);

}  // namespace brix::middleware
