// Which class a request path falls in for the request gate. Paths are compared as received
// (still percent-encoded), exactly and case-sensitively, the same text the router matches.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "middleware/stream_token.hpp"

namespace brix::middleware {

// A path the gate refuses outright: "//", "/../", "/./", a backslash or a NUL byte.
bool is_malformed_path(std::string_view path);

// Paths under "/api/" and "/hls": everything else (the web interface) passes ungated.
bool is_gated_path(std::string_view path);

// Gated paths that pass without identity, whatever credentials the request carries.
bool is_public_path(std::string_view path);

// A path a stream token may open instead of a session: the scope its token must carry and the
// refusal when neither is given.
struct StreamPath {
    StreamScope scope;
    std::string_view missing_token_text;
};
std::optional<StreamPath> stream_path(std::string_view path);

// The paths a user who must change the password may still reach.
bool password_change_exempt(std::string_view path);

}  // namespace brix::middleware
