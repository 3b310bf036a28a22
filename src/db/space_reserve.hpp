// Room the database keeps for itself on its file system: a ballast file beside the database,
// made when there is room and given back a step at a time only when one of the server's own
// database writes, or a start, fails for want of space. So the track log, the application log
// and a sign-in go on for hours on a card something else filled, and the operator can reach the
// server to delete recordings. A reserve given back goes to whichever writer comes first, the
// system's journal included; it is made again once its floor of the free-space rule is free.
// Any thread: mutex_ guards the file and the figures, and is held only across the file's own
// calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace brix::db {

class SpaceReserve {
public:
    static constexpr std::uint64_t kStep = 4ULL << 20;
    static constexpr std::uint64_t kMinSize = 2 * kStep;
    static constexpr std::uint64_t kMaxSize = 32ULL << 20;
    static constexpr const char* kFileName = ".space-reserve";
    // How often a reserve short of its size looks for room again.
    static constexpr std::chrono::seconds kRefillPeriod{30};

    // The reserve of a file system of `total` bytes: 1 % of it, within kMinSize and kMaxSize.
    static std::uint64_t size_for(std::uint64_t total);

    // The reserve in dir; its size follows dir's file system. Nothing is written until refill.
    explicit SpaceReserve(std::filesystem::path dir);
    SpaceReserve(const SpaceReserve&) = delete;
    SpaceReserve& operator=(const SpaceReserve&) = delete;

    // Grows the ballast towards its size, a step at a time, while each step leaves the
    // reserve's floor free. Returns the bytes it now holds.
    std::uint64_t refill();

    // Gives back one step (or what is left); false when nothing was held. Notes the free bytes
    // the file system had when it was asked, for full_at().
    bool give_back_step();

    std::uint64_t held() const;
    // What the file system has free for an unprivileged writer; nothing when it cannot be read.
    std::optional<std::uint64_t> free_bytes() const;
    std::uint64_t size() const { return size_; }
    // The free bytes of the file system when a step was last given back, while the reserve is
    // short of its size; nothing once it is whole again.
    std::optional<std::uint64_t> full_at() const;
    const std::filesystem::path& file() const { return file_; }

private:
    const std::filesystem::path file_;
    const std::uint64_t size_;
    mutable std::mutex mutex_;
    std::uint64_t held_ = 0;                  // guarded by mutex_
    std::optional<std::uint64_t> full_at_{};  // guarded by mutex_
};

}  // namespace brix::db
