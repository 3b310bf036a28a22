// Throttles logo changes (uploads and resets) per action and client address: at most 6 allowed
// changes in any 60-second window. Any thread may call it; mutex_ guards the table, which is
// swept of stale entries at every call, so it holds only keys active in the last minute.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"

namespace brix::branding {

inline constexpr std::string_view kLogoUploadAction = "logo-upload";
inline constexpr std::string_view kLogoResetAction = "logo-reset";

class ChangeRateLimiter {
public:
    explicit ChangeRateLimiter(const Clock& clock) : clock_(clock) {}

    // Nothing when the change is allowed (and then counted); when limited, the whole seconds to
    // wait (1 to 60). client_address is the peer's IP address text, or nothing for a connection
    // without one, which shares the key "unknown". Limited calls are not counted.
    std::optional<std::uint64_t> check(std::optional<std::string_view> client_address, std::string_view action);

private:
    const Clock& clock_;
    std::mutex mutex_;  // guards allowed_
    // Key "<action>:<address>" → instants of the changes it allowed, oldest first.
    std::map<std::string, std::deque<Clock::Steady>, std::less<>> allowed_;
};

// The error text of the refusal for a wait of retry_after seconds.
std::string rate_limited_message(std::uint64_t retry_after);

}  // namespace brix::branding
