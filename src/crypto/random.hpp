// Bytes from the operating system's cryptographically secure generator.
#pragma once

#include <cstddef>
#include <string>

namespace brix::crypto {

// Throws std::runtime_error when the generator fails (it does not on a working system).
std::string random_bytes(std::size_t count);

}  // namespace brix::crypto
