// The process's limit on open descriptors. Each connection holds at least one, so start-up
// raises the soft limit as far as the hard limit allows, and the HTTP server sizes its
// connection cap below what is in effect. Process-wide; call from one thread at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace brix::platform {

// The soft limit after raising it to the hard limit, or why it could not be raised.
std::expected<std::uint64_t, std::string> raise_descriptor_limit();

// The soft limit in effect now.
std::uint64_t descriptor_limit();

}  // namespace brix::platform
