/*
 * Wraps FailureLimiter::reserve() and release() in an object whose destructor undoes the
 * reservation unless failed() or succeeded() has nulled the limiter pointer first.
 */
#include "auth/attempt_reservation.hpp"

#include <utility>

namespace brix::auth {

std::optional<AttemptReservation> AttemptReservation::take(FailureLimiter& limiter, std::vector<std::string> keys) {
    auto windows = limiter.reserve(keys);
    if (!windows) return std::nullopt;
    return AttemptReservation(limiter, std::move(keys), std::move(*windows));
}

// The source loses its limiter, so destroying it cannot release the same failure a second time.
AttemptReservation::AttemptReservation(AttemptReservation&& other) noexcept
    : limiter_(std::exchange(other.limiter_, nullptr)),
      keys_(std::move(other.keys_)),
      windows_(std::move(other.windows_)) {}

AttemptReservation::~AttemptReservation() {
    if (limiter_) limiter_->release(keys_, windows_);
}

void AttemptReservation::failed() {
    limiter_ = nullptr;
}

void AttemptReservation::succeeded() {
    if (!limiter_) return;
    // This drops the whole entry, including earlier failures, not just this attempt's count.
    for (const auto& key : keys_) limiter_->clear_failures(key);
    limiter_ = nullptr;
}

}  // namespace brix::auth
