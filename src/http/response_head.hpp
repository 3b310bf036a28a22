// The status line and header fields of an answer, as the bytes that go on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/response.hpp"

namespace brix::http {

struct HeadFraming {
    unsigned version = 11;                        // 10 or 11, as the request
    std::optional<std::uint64_t> content_length;  // none: the body is sent chunked
    bool keep_alive = true;
};

// Adds Date unless the answer has one, the framing fields (no Content-Length on 204 and 304),
// and the Connection field HTTP needs for the version; framing fields the answer carries itself
// are replaced by these. A field whose name or value holds a line break or NUL is left out, so
// no handler can end the head early.
std::string response_head(const Response& response, HeadFraming framing);

}  // namespace brix::http
