/*
 * Asks the file system for its state first and writes a probe file only when that shows no fault;
 * the first check that fails names the fault.
 */
#include "startup/storage_fault.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "device/space_floors.hpp"
#include "platform/file_write.hpp"

namespace brix::startup {

std::optional<ota::FaultKind> storage_fault(const std::filesystem::path& data_dir) {
    struct statvfs fs {};
    if (::statvfs(data_dir.c_str(), &fs) != 0) return ota::device_fault_of(errno);
    if ((fs.f_flag & ST_RDONLY) != 0) return ota::FaultKind::kReadOnly;
    // Space open to unprivileged users, widened to 64 bits before multiplying so that a large disk
    // cannot overflow the product.
    if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < device::kMiB) return ota::FaultKind::kNoSpace;
    const auto probe = data_dir / ".storage-check";
    const auto written = platform::write_file(probe, "storage check\n", {.mode = 0600, .sync = true});
    std::error_code ignored;
    // Removed on either outcome; the write's own error is already held in written, so this call
    // cannot disturb it.
    std::filesystem::remove(probe, ignored);
    if (!written) return ota::device_fault_of(written.error().error.value());
    return std::nullopt;
}

}  // namespace brix::startup
