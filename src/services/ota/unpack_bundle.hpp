// Unpacking an update bundle (.tar.xz) into its staging directory, refusing what could write
// outside it: absolute or ".." paths and every entry that is not a regular file or a directory.
// Extraction walks the path one directory at a time without following links; modes keep only
// the permission bits (no set-id, no sticky) and owners are never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "services/ota/update_failure.hpp"

namespace brix::ota {

// At most max_bytes of file data are written, and no more than the staging file system has free
// (less a reserve). Entries already unpacked stay when a later one is refused: the caller
// removes the directory. A refusal says whose fault it is: the bundle's (what it holds, past the
// size bound) or the device's (past the free space, a write that failed).
std::expected<void, UpdateFailure> unpack_bundle(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& staging_dir, std::uint64_t max_bytes);

}  // namespace brix::ota
