// The bytes an unprivileged writer may still use on a file system, as a writer that holds a file
// open there asks while it writes. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace brix::device {

// Nothing when the file system cannot say.
std::optional<std::uint64_t> free_bytes(int fd);

}  // namespace brix::device
