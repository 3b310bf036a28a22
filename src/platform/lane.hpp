// A bound on how many callers may be inside one kind of slow work at once (requests waiting on
// the device probes, which a hung helper holds for its whole limit). A caller past the bound is
// turned away at once instead of queueing, so the work never holds more than `width` of the
// threads that other requests need. Any thread; the count is atomic, nothing else is shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace brix::platform {

class Lane {
public:
    // A caller's place in the lane, given back when it goes.
    class Place {
    public:
        Place(Place&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (lane_) lane_->inside_.fetch_sub(1, std::memory_order_release);
        }

    private:
        friend class Lane;
        explicit Place(Lane& lane) : lane_(&lane) {}
        Lane* lane_;
    };

    explicit Lane(std::size_t width) : width_(width) {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // A place, or nothing when all `width` are taken.
    std::optional<Place> try_enter() {
        if (inside_.fetch_add(1, std::memory_order_acquire) >= width_) {
            inside_.fetch_sub(1, std::memory_order_release);
            return std::nullopt;
        }
        return Place(*this);
    }

private:
    const std::size_t width_;
    std::atomic<std::size_t> inside_{0};
};

}  // namespace brix::platform
