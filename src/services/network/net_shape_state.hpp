// The link impairment this server last applied. One instance for the process, shared by the
// HTTP workers; mutex_ guards applied_.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brix::network {

struct AppliedShape {
    std::uint32_t rate_kbps = 0;
    std::uint32_t latency_ms = 0;
    std::uint32_t jitter_ms = 0;
    std::uint32_t loss_pct = 0;
    std::string dst_host;
    std::uint16_t dst_port = 0;
    std::uint64_t applied_at_unix = 0;
};

class NetShapeState {
public:
    std::optional<AppliedShape> applied() const {
        std::lock_guard lock(mutex_);
        return applied_;
    }

private:
    mutable std::mutex mutex_;  // guards applied_
    std::optional<AppliedShape> applied_;
};

}  // namespace brix::network
