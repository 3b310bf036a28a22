// Writing bytes out: every byte of a buffer to a blocking descriptor, another file's bytes copied
// across, and a whole file put in place. A companion computer loses power at the end of most
// flights, so a file that replaces another goes through a temporary name, is on disk before the
// rename and the rename is on disk before the call returns: after a power cut the old file or
// the new one is there whole, never an empty or partial one. Stateless; any thread (blocking).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace brix::platform {

// Every byte, retried across interrupted calls and short writes. A write that takes no byte is
// an error (EIO), so a descriptor that stops taking bytes cannot spin the loop; otherwise the
// failing call's errno is kept.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Every byte from `from` (read to its end) written to `to`. More than max_bytes fails with EFBIG
// with no byte past the bound written, so a file that grows while it is copied cannot fill the disk.
std::expected<void, std::error_code> copy_all(int from, int to, std::uint64_t max_bytes = UINT64_MAX);

struct WriteFileOptions {
    mode_t mode = 0644;
    // The file is created new: a name already taken (a file, a planted link) fails the create.
    bool exclusive = false;
    // The bytes are on disk (fsync) before the call returns. A replacement is always synced.
    bool sync = false;
    // When set, the bytes are written under this name in the target's directory, synced, renamed
    // over the target, and the directory is synced. A stale file of that name is removed first,
    // and the temporary is removed when a step fails. One writer per target at a time.
    std::string replace_through{};
    // A test's fault, run where a power cut would strike: the new bytes are on disk under the
    // temporary name and the rename is next. An exception from it leaves both files as they are.
    std::function<void()> before_rename{};
};

enum class WriteStep { kCreate, kWrite, kSync, kRename, kSyncDirectory };

struct WriteFileError {
    WriteStep step;
    std::error_code error;

    // The new bytes were written whole; putting them in place failed.
    bool at_rename() const { return step == WriteStep::kRename || step == WriteStep::kSyncDirectory; }
};

std::expected<void, WriteFileError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                               const WriteFileOptions& options = {});

// Makes renames and removals in the directory survive a power cut.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir);

}  // namespace brix::platform
