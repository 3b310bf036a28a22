/*
 * Puts a link impairment in force through the helper, records it, and ends it when its time is up.
 * apply and clear run the helper first and change the record only if it succeeded; tick does the
 * same work for an expiry but empties the record even if the helper fails. The generation number
 * ties an Expiry to the AppliedShape it belongs to.
 */
#include "services/network/net_shape_state.hpp"

#include <chrono>
#include <limits>

#include "logger/process_log.hpp"
#include "text/control_characters.hpp"

namespace brix::network {

std::expected<AppliedShape, std::string> NetShapeState::apply(const ShapeValues& values, std::uint32_t duration_secs,
                                                              const Clock& clock) {
    std::lock_guard change(change_mutex_);
    if (auto applied = helper_.apply(values); !applied) return std::unexpected(std::move(applied.error()));
    // Both clocks are read after the helper returns, so its running time is not taken off the
    // duration.
    const auto now_unix = unix_seconds(clock.system_now());
    const auto steady_now = clock.steady_now();
    const auto generation = generation_.fetch_add(1) + 1;
    // Tested by subtraction because the sum could wrap: 1000 plus 60 gives 1060, while a sum past
    // the maximum is held at the maximum.
    const auto expires = now_unix > std::numeric_limits<std::uint64_t>::max() - duration_secs
                             ? std::numeric_limits<std::uint64_t>::max()
                             : now_unix + duration_secs;
    const AppliedShape shape{values, now_unix, expires, generation};
    std::lock_guard lock(mutex_);
    applied_ = shape;
    // Expiry goes by the steady clock, so setting the wall clock neither hastens nor delays it;
    // expires_at_unix plays no part in it.
    expiry_ = Expiry{generation, steady_now + std::chrono::seconds(duration_secs)};
    return shape;
}

std::expected<void, std::string> NetShapeState::clear() {
    std::lock_guard change(change_mutex_);
    if (auto cleared = helper_.clear(); !cleared) return cleared;
    std::lock_guard lock(mutex_);
    applied_.reset();
    expiry_.reset();
    return {};
}

void NetShapeState::tick(Clock::Steady now) {
    std::lock_guard change(change_mutex_);
    std::uint64_t due_generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!expiry_ || expiry_->due > now) return;
        due_generation = expiry_->generation;
        // Dropped before the clear runs, so a failed clear is logged once and not repeated on the
        // next tick.
        expiry_.reset();
        if (!applied_ || applied_->generation != due_generation) return;
    }
    clear_logging_failure();
    std::lock_guard lock(mutex_);
    if (applied_ && applied_->generation == due_generation) applied_.reset();
}

void NetShapeState::clear_left_over() {
    if (!helper_.supported()) return;
    std::lock_guard change(change_mutex_);
    clear_logging_failure();
}

void NetShapeState::run_expiry(const Clock& clock, std::stop_token stop) {
    clear_left_over();
    while (clock.wait_for(std::chrono::seconds(1), stop)) tick(clock.steady_now());
}

// Callers hold change_mutex_, which keeps this run from overlapping an apply.
void NetShapeState::clear_logging_failure() const {
    if (auto cleared = helper_.clear(); !cleared) {
        static const auto log = log::target("brix_server::services::netshape");
        log->warn("netshape: clear failed: {}", text::remove_control_characters(cleared.error()));
    }
}

}  // namespace brix::network
