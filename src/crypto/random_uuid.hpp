// Random (version 4) UUIDs for new record ids, drawn from the secure generator so ids cannot be
// guessed from one another.
#pragma once

#include <string>

namespace brix::crypto {

// 36 characters, lower-case hexadecimal groups of 8-4-4-4-12 joined by hyphens. Throws
// std::runtime_error when the generator fails.
std::string random_uuid();

}  // namespace brix::crypto
