/*
 * Decides whether a sign-in may go on, using the failure count in the limiter, the addresses of
 * earlier successes and the time of the next permitted try. record_failure and record_success
 * supply the first two, and refusal reads them and takes tries. known_address and take_try lock
 * mutex_ themselves, so refusal must not hold it when it calls them: the mutex is not recursive.
 */
#include "auth/account_failure_budget.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::auth {
namespace {

std::string account_key(std::string_view username) {
    return fmt::format("acct:{}", username);
}

}  // namespace

std::optional<std::uint64_t> AccountFailureBudget::refusal(std::string_view username, std::string_view address,
                                                           bool trusted) {
    const auto key = account_key(username);
    // Decided before the limiter is asked, so a trusted or known address never uses up the try
    // that new addresses share.
    if (trusted || known_address(username, address)) return std::nullopt;
    if (!failures_.is_rate_limited(key)) {
        std::lock_guard lock(mutex_);
        // The budget is not spent now, so the old time is dropped and next_try_ does not keep the
        // account.
        next_try_.erase(key);
        return std::nullopt;
    }
    return take_try(key);
}

std::optional<std::uint64_t> AccountFailureBudget::take_try(const std::string& key) {
    const auto now = clock_.steady_now();
    std::lock_guard lock(mutex_);
    // An account without an entry starts at now, so its first try is granted at once; an existing
    // time is left alone.
    const auto next = next_try_.try_emplace(key, now).first;
    if (next->second <= now) {
        next->second = now + kNewAddressEvery;
        return std::nullopt;
    }
    // A try granted at 100 s sets the next to 110 s. One at 103.4 s is refused with 6.6 s rounded
    // up to 7, so a caller who waits that long is not early. A refusal does not move the time.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(next->second - now);
    return static_cast<std::uint64_t>(wait.count());
}

void AccountFailureBudget::record_failure(std::string_view username) {
    if (!failures_.record_failure(account_key(username))) return;
    app_log_.log("warn", "auth",
                 fmt::format("{} wrong passwords for '{}' within {} minutes: sign-ins to it from new addresses are "
                             "held to one every {} seconds for the rest of that time",
                             kLimits.threshold, text::sanitize_for_log(username),
                             std::chrono::duration_cast<std::chrono::minutes>(kLimits.window).count(),
                             kNewAddressEvery.count()));
}

void AccountFailureBudget::record_success(std::string_view username, std::string_view address) {
    std::lock_guard lock(mutex_);
    auto found = addresses_.find(std::string(username));
    if (found == addresses_.end()) {
        // A full table takes no new account and evicts none; accounts already in it go on updating
        // their addresses.
        if (addresses_.size() >= kRememberedAccounts) return;
        found = addresses_.emplace(std::string(username), std::deque<std::string>()).first;
    }
    auto& known = found->second;
    // Removing the address before appending it avoids duplicates and keeps the latest sign-in
    // last: A, B, C becomes B, C, A after one from A. A ninth address then pushes out the one
    // unused longest.
    std::erase(known, address);
    known.emplace_back(address);
    if (known.size() > kRememberedAddresses) known.pop_front();
}

bool AccountFailureBudget::known_address(std::string_view username, std::string_view address) {
    std::lock_guard lock(mutex_);
    const auto found = addresses_.find(std::string(username));
    return found != addresses_.end() && std::ranges::find(found->second, address) != found->second.end();
}

}  // namespace brix::auth
