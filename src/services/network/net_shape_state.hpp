// The link impairment this server last applied, and when it ends. One instance for the process:
// HTTP workers apply and clear, the netshape-expiry worker clears what has run its time.
// Locks, in this order: change_mutex_ is held for one whole change (the helper's run and the
// record it leaves), so that changes never interleave and the record always describes what the
// helper last put in force; it guards nothing else. mutex_ guards applied_ and expiry_ and is held
// only to copy, compare or replace them, never while a helper runs, so readers never wait.
//
// States: inactive (nothing recorded) and active with generation g.
//   apply succeeded        any state  -> active(next generation)
//   clear succeeded        any state  -> inactive
//   expiry of g, after its clear ran (whatever the clear's outcome)
//                          active(g)  -> inactive; any other state stays
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "clock/clock.hpp"
#include "services/network/net_shape_helper.hpp"

namespace brix::network {

struct AppliedShape : ShapeValues {
    std::uint64_t applied_at_unix = 0;
    std::uint64_t expires_at_unix = 0;
    // Tells this impairment's expiry from that of one it replaced.
    std::uint64_t generation = 0;
};

class NetShapeState {
public:
    explicit NetShapeState(NetShapeHelper helper) : helper_(std::move(helper)) {}

    const NetShapeHelper& helper() const { return helper_; }

    std::optional<AppliedShape> applied() const {
        std::lock_guard lock(mutex_);
        return applied_;
    }

    // Puts the impairment in force through the helper and records it, in place of any earlier
    // one, due to be cleared duration_secs from now; the helper's error leaves the record as it was.
    std::expected<AppliedShape, std::string> apply(const ShapeValues& values, std::uint32_t duration_secs,
                                                   const Clock& clock);

    // Clears the impairment through the helper and, when that succeeds, empties the record.
    std::expected<void, std::string> clear();

    // One pass of the expiry worker: when the recorded impairment is due at `now`, runs the
    // helper's clear and then empties the record if it still holds that impairment.
    void tick(Clock::Steady now);

    // Clears whatever an earlier run of the server may have left in force, when the device
    // supports the simulator at all; nothing is recorded at start-up.
    void clear_left_over();

    // The body of the netshape-expiry thread: clear_left_over, then tick once a second.
    void run_expiry(const Clock& clock, std::stop_token stop);

private:
    struct Expiry {
        std::uint64_t generation = 0;
        Clock::Steady due;
    };

    void clear_logging_failure() const;

    const NetShapeHelper helper_;
    std::atomic<std::uint64_t> generation_{0};
    std::mutex change_mutex_;   // held for one whole change; taken before mutex_
    mutable std::mutex mutex_;  // guards applied_ and expiry_
    std::optional<AppliedShape> applied_;
    // The expiry of the recorded impairment; one it replaced can never clear anything.
    std::optional<Expiry> expiry_;
};

}  // namespace brix::network
