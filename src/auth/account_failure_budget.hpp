// Wrong passwords for one account from all addresses together. The per-address limits stop one
// client's guessing; this bounds what many clients together may try against one account. Once
// an account's budget for the window is spent, sign-ins to it from new addresses are throttled
// rather than locked out: one try every kNewAddressEvery from all of them together, so guessing
// stays slow while the operator, from wherever, still gets in. The trusted network and the
// addresses the account last signed in from are not held. The application log says so once per
// spent window.
//
// Any thread. The limiter guards the counts; the lock here guards the remembered addresses and
// the next tries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/failure_limiter.hpp"
#include "clock/clock.hpp"

namespace brix::app_log {
class AppLogger;
}

namespace brix::auth {

class AccountFailureBudget {
public:
    // Fifty wrong passwords in ten minutes is more than an operator mistyping ever makes, and
    // holds guessing from any number of addresses to 7,200 a day: against the password rule's
    // letters and digits, centuries.
    static constexpr FailureLimits kLimits{.window = std::chrono::minutes(10), .threshold = 50};
    // The browsers and ground stations an operator signs in from; the oldest is forgotten first.
    static constexpr std::size_t kRememberedAddresses = 8;
    // Accounts whose addresses are remembered: every account a device has, with room to spare.
    static constexpr std::size_t kRememberedAccounts = 256;
    // While the budget is spent: 8,640 tries a day from everyone else together, against the
    // password rule's letters and digits still centuries.
    static constexpr std::chrono::seconds kNewAddressEvery{10};

    AccountFailureBudget(const Clock& clock, app_log::AppLogger& app_log)
        : clock_(clock), failures_(clock, kLimits), app_log_(app_log) {}

    // The seconds until the account's next try when a sign-in to it from this address must be
    // refused; nothing when it may go on (and, while the budget is spent, it takes that try).
    // trusted: the address is in the trusted network.
    std::optional<std::uint64_t> refusal(std::string_view username, std::string_view address, bool trusted);
    // A wrong password (or second-factor code) for an account that exists.
    void record_failure(std::string_view username);
    // A sign-in that succeeded: its address may sign in while the budget is spent.
    void record_success(std::string_view username, std::string_view address);

    // Whether the account signed in from this address lately.
    bool known_address(std::string_view username, std::string_view address);

private:
    // Whether a try from a new address is due now, and if so takes it; else the seconds to it.
    std::optional<std::uint64_t> take_try(const std::string& key);

    const Clock& clock_;
    FailureLimiter failures_;
    app_log::AppLogger& app_log_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<std::string>> addresses_;  // guarded by mutex_
    // The next try from a new address, of each account whose budget is spent.
    std::unordered_map<std::string, Clock::Steady> next_try_;  // guarded by mutex_
};

}  // namespace brix::auth
