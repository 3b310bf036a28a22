/*
 * Builds the limiter key for attempts at the caller's own password and the 429 answers sent once a
 * key is locked, stating the wait in both the JSON body and the Retry-After header.
 */
#include "auth/attempt_limits.hpp"

#include "json/sorted_object.hpp"

namespace brix::auth {

std::string password_attempts_key(const http::Request& request) {
    // The prefix keeps these entries distinct from the "ip:" and "ipu:" keys that login_keys()
    // makes.
    return "pw:" + request.peer;
}

http::Response too_many_attempts(std::string_view error, std::uint64_t retry_after, std::uint32_t attempts_remaining) {
    auto response = http::Response::json(429, json::sorted_object({
                                                  {"attempts_remaining", attempts_remaining},
                                                  {"error", boost::json::string(error)},
                                                  {"retry_after", retry_after},
                                              }));
    response.headers().set("Retry-After", std::to_string(retry_after));
    return response;
}

http::Response too_many_password_attempts(FailureLimiter& limiter, const std::string& key) {
    // An entry swept since the refusal is no longer tracked, so the fallback sends 0 attempts
    // remaining.
    return too_many_attempts("Too many attempts. Please try again later.", limiter.retry_after_secs(key),
                             limiter.attempts_remaining(key).value_or(0));
}

}  // namespace brix::auth
