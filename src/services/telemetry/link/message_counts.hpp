// Checksum-verified frames from the flight-controller link, counted per message over the life
// of the process. Lock-free: the link thread counts, any thread reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

namespace brix::telemetry {

class MessageCounts {
public:
    static constexpr std::size_t kCounters = 13;

    using Snapshot = std::array<std::pair<std::string_view, std::uint64_t>, kCounters>;

    // One more frame of this message id; ids without a counter of their own count as "other".
    void count(std::uint32_t msg_id);

    // Name and count of every counter, "other" last.
    Snapshot snapshot() const;

private:
    std::array<std::atomic<std::uint64_t>, kCounters> counts_{};
};

}  // namespace brix::telemetry
