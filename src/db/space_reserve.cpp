/*
 * Keeps a file of allocated blocks that can be cut down when the file system fills up. The
 * constructor fixes the target size and takes over the length of a file already there; refill
 * grows it by steps, give_back_step cuts one step off. Both work under the mutex, and held_ moves
 * only after the call on the file has succeeded, or drops to 0 when the file can no longer be cut.
 */
#include "db/space_reserve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "device/host_stats.hpp"
#include "device/space_floors.hpp"
#include "error/errno_text.hpp"
#include "logger/process_log.hpp"
#include "platform/unique_fd.hpp"

namespace brix::db {
namespace {

// A file that cannot be examined counts as empty, so refill starts from nothing.
std::uint64_t existing_size(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

const std::shared_ptr<spdlog::logger>& db_log() {
    static const auto log = log::target("brix_server::db");
    return log;
}

}  // namespace

// A total of 1,000,000,000 bytes gives 10,000,000, between the bounds of 8 MiB and 32 MiB; a total
// of 0, used when the file system cannot be read, gives 8 MiB.
std::uint64_t SpaceReserve::size_for(std::uint64_t total) {
    return std::clamp(total / 100, kMinSize, kMaxSize);
}

SpaceReserve::SpaceReserve(std::filesystem::path dir)
    : file_(dir / kFileName),
      size_(size_for(device::file_system_of(dir).value_or(device::Disk{}).total_bytes)),
      held_(existing_size(file_)) {}

std::uint64_t SpaceReserve::refill() {
    std::lock_guard lock(mutex_);
    if (held_ > size_ && ::truncate(file_.c_str(), static_cast<off_t>(size_)) == 0) held_ = size_;
    while (held_ < size_) {
        // The last step may be shorter: a size of 10,000,000 is reached by two steps of 4,194,304
        // and one of 1,611,392.
        const auto step = std::min(kStep, size_ - held_);
        const auto free = free_bytes();
        if (!free || !device::leaves_floor(device::SpaceWriter::kDatabaseReserve, *free, step)) break;
        const platform::UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) {
            db_log()->warn("db: cannot make the space reserve {}: {}", file_.string(), errno_text());
            break;
        }
        // Blocks really taken, not a sparse length: only those are worth giving back.
        if (const int failed = ::posix_fallocate(fd.get(), static_cast<off_t>(held_), static_cast<off_t>(step));
            failed != 0) {
            // A failed allocation may have lengthened the file already; cutting it back to held_
            // keeps the file and the figure equal.
            [[maybe_unused]] const int ignored = ::ftruncate(fd.get(), static_cast<off_t>(held_));
            break;
        }
        held_ += step;
    }
    if (held_ >= size_) full_at_.reset();
    return held_;
}

bool SpaceReserve::give_back_step() {
    std::lock_guard lock(mutex_);
    if (held_ == 0) return false;
    // Read before the cut, so that the log and full_at_ show the shortage and not the room just
    // made.
    const auto free = free_bytes().value_or(0);
    const auto left = held_ - std::min(kStep, held_);
    if (::truncate(file_.c_str(), static_cast<off_t>(left)) != 0) {
        // Gone or out of reach: nothing of it is left to give.
        db_log()->error("db: cannot give back the space reserve {}: {}", file_.string(), errno_text());
        held_ = 0;
        return false;
    }
    db_log()->error("data file system full: {} bytes free; the database's reserve gave back {} bytes, {} left", free,
                    held_ - left, left);
    held_ = left;
    full_at_ = free;
    return true;
}

std::uint64_t SpaceReserve::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<std::uint64_t> SpaceReserve::free_bytes() const {
    const auto disk = device::file_system_of(file_.parent_path());
    if (!disk) return std::nullopt;
    return disk->available_bytes;
}

std::optional<std::uint64_t> SpaceReserve::full_at() const {
    std::lock_guard lock(mutex_);
    return full_at_;
}

}  // namespace brix::db
