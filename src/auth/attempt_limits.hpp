// The answers and keys the password-checking routes share for the failure limiter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/failure_limiter.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::auth {

// The key of every route that checks the caller's own password (password change, two-factor
// disable): the client address, so guesses through either route add up.
std::string password_attempts_key(const http::Request& request);

// 429 with Retry-After and {"attempts_remaining", "error", "retry_after"}.
http::Response too_many_attempts(std::string_view error, std::uint64_t retry_after, std::uint32_t attempts_remaining);

// The refusal of a locked password key, with its numbers.
http::Response too_many_password_attempts(FailureLimiter& limiter, const std::string& key);

}  // namespace brix::auth
