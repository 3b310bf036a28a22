// Wrong passwords for one account from all addresses together. The per-address limits stop one
// client's guessing; this bounds what many clients together may try against one account. Once
// an account's budget for the window is spent, sign-ins to it are refused until the window ends,
// except from the trusted network and from the addresses the account last signed in from, so
// that whoever spends the budget does not lock the operator out with it. The application log
// says so once per spent window.
//
// Any thread. The limiter guards the counts; the lock here guards the remembered addresses.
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

    AccountFailureBudget(const Clock& clock, app_log::AppLogger& app_log)
        : failures_(clock, kLimits), app_log_(app_log) {}

    // The seconds until the account's window ends when a sign-in to it from this address must be
    // refused; nothing when it may go on. trusted: the address is in the trusted network.
    std::optional<std::uint64_t> refusal(std::string_view username, std::string_view address, bool trusted);
    // A wrong password (or second-factor code) for an account that exists.
    void record_failure(std::string_view username);
    // A sign-in that succeeded: its address may sign in while the budget is spent.
    void record_success(std::string_view username, std::string_view address);

private:
    bool remembered(std::string_view username, std::string_view address);

    FailureLimiter failures_;
    app_log::AppLogger& app_log_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<std::string>> addresses_;  // guarded by mutex_
};

}  // namespace brix::auth
