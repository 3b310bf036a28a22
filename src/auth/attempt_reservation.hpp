// One password-checking attempt's place in the failure limiter, taken before the check: the
// attempt counts as a failure from the start, so concurrent guesses cannot all pass the lock
// check before any failure is recorded. Its owner settles it: failed() lets the failure stand,
// succeeded() clears the keys, and an attempt dropped unsettled (a refusal that counts nothing,
// an internal error) gives its place back.
//
// Owned by the one thread that handles the attempt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/failure_limiter.hpp"

namespace brix::auth {

class AttemptReservation {
public:
    // Nothing when a key is locked (or the table is full): the attempt must be refused.
    static std::optional<AttemptReservation> take(FailureLimiter& limiter, std::vector<std::string> keys);

    AttemptReservation(AttemptReservation&& other) noexcept;
    AttemptReservation(const AttemptReservation&) = delete;
    AttemptReservation& operator=(const AttemptReservation&) = delete;
    AttemptReservation& operator=(AttemptReservation&&) = delete;
    ~AttemptReservation();

    void failed();
    void succeeded();

private:
    AttemptReservation(FailureLimiter& limiter, std::vector<std::string> keys, std::vector<Clock::Steady> windows)
        : limiter_(&limiter), keys_(std::move(keys)), windows_(std::move(windows)) {}

    FailureLimiter* limiter_;  // null once settled
    std::vector<std::string> keys_;
    std::vector<Clock::Steady> windows_;
};

}  // namespace brix::auth
