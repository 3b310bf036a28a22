// One HTTP request as handlers see it: no framework type shows through. Built by the server on
// an I/O thread, then owned by the one blocking-pool task that runs the layers and the handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.hpp"

namespace brix::auth {
struct Claims;
}

namespace brix::http {

// How much of the body the server read, against the limit of the route the request is for.
enum class BodyStatus {
    // The head alone: the layers decide whether the request is admitted before its body is
    // read, and the router answers 100 for a route that would take the request.
    kUnread,
    kComplete,
    kDeclaredTooLarge,  // Content-Length above the limit: nothing was read
    kExceeded,          // the body grew past the limit while being read
};

struct Request {
    std::string method;
    std::string target;  // exactly as sent
    std::string path;    // the target before '?', still percent-encoded
    std::string query;   // the target after '?', still percent-encoded
    Headers headers;
    std::string peer;  // client address text, "unknown" without a peer
    std::vector<std::pair<std::string, std::string>> path_params;
    // Set by the request gate for an admitted caller.
    std::shared_ptr<const auth::Claims> claims;
    // Set by the request gate: the claims come from a session or a stream token, not from the
    // peer's address alone.
    bool session = false;
    std::string body;
    BodyStatus body_status = BodyStatus::kComplete;
    std::optional<std::uint64_t> declared_length;

    // A `{name}` segment of the route's pattern.
    std::optional<std::string_view> path_param(std::string_view name) const;
    // The same segment percent-decoded; one that is not valid percent-encoding stays as sent.
    std::string decoded_path_param(std::string_view name) const;
};

}  // namespace brix::http
