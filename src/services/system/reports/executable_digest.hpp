// Which build is running: the SHA-256 digest of this process's own executable image, hashed once
// by its first caller (the others wait) and kept, so a binary replaced on disk by an update does
// not change the answer. Any thread.
#pragma once

#include <string>

namespace brix::system {

// 64 lower-case hexadecimal digits, or "unknown" when the image could not be read (and then for
// good). Always the real /proc/self/exe, never one under ZUB_SYSROOT.
const std::string& executable_digest();

}  // namespace brix::system
