// How the request fuzzer reads its input, shared with the replay of its corpus: the first byte
// picks how many bytes each read from the "socket" gives (bits 0-5), the body limit (bits 6-7);
// the rest is what a client sent on one connection. Requests are read as the server reads them:
// the head, the request gate's decision on the head, and the body only of an admitted request.
// The reader must refuse only with 400 or 431, never hand over a body past its limit or other
// than declared, and never ask for more bytes with no room to put them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "http/request_reader.hpp"
#include "middleware/request_gate.hpp"

namespace brix::fuzz {

inline const middleware::GateContext& request_gate_context() {
    // The sign-in is public, as in the real route table; every other API path needs a session.
    static const http::Router router = [] {
        http::Router table({[](http::Request&) { return http::Response::empty(404); },
                            http::stream_access(http::StreamGrant::kHlsFiles)},
                           {[](http::Request&) { return http::Response::empty(404); }, http::kPublic});
        table.add(
            "POST", "/api/auth/login", [](http::Request&) { return http::Response::empty(404); },
            http::kDefaultBodyLimit, http::kPublic.exempt());
        return table;
    }();
    static const middleware::GateContext context{
        .secret = std::make_shared<const JwtSecret>("fuzzing-secret-of-thirty-two-b!!"),
        .database = nullptr,
        .trusted_networks = middleware::TrustedNetworks::parse("127.0.0.2/32"),
        .router = &router,
    };
    return context;
}

// False when the reader or the gate broke its contract.
inline bool read_connection(std::span<const std::uint8_t> input) {
    if (input.empty()) return true;
    const std::size_t piece = 1 + (input[0] & 0x3f) * 37;
    const std::size_t body_limit = std::size_t{64} << (2 * (input[0] >> 6));
    auto bytes = input.subspan(1);

    http::RequestReader reader;
    // Moves the next piece of input into the reader; false once the client has sent everything.
    const auto receive = [&](bool& broken) {
        if (bytes.empty()) return false;
        const auto space = reader.read_space();
        if (space.size() == 0 || space.size() > http::kHeadLimit) {
            broken = true;
            return false;
        }
        const auto n = std::min({piece, space.size(), bytes.size()});
        std::memcpy(space.data(), bytes.data(), n);
        reader.received(n);
        bytes = bytes.subspan(n);
        return true;
    };
    const auto refusal_ok = [](int status) { return status == 400 || status == 431; };

    bool broken = false;
    while (true) {
        reader.start_request();
        auto step = reader.read_head();
        while (step && *step == http::ReadStep::kNeedMore && receive(broken)) step = reader.read_head();
        if (broken) return false;
        if (!step) return refusal_ok(step.error());
        if (*step == http::ReadStep::kNeedMore) return true;

        auto request = http::request_from(reader.head());
        if (request.path + (request.target.size() > request.path.size() ? "?" + request.query : "") != request.target)
            return false;
        request.peer = input[0] & 1 ? "127.0.0.2" : "127.0.0.1";
        request.body_status = http::BodyStatus::kUnread;
        const auto decision = middleware::decide(request, request_gate_context());
        if (!decision) {
            const auto status = decision.error().status;
            // A refused request's body stays unread, and the connection ends.
            return status == 400 || status == 401 || status == 403;
        }
        const auto declared = reader.content_length();
        if (!reader.has_body()) {
            if (!reader.take_message().body().empty()) return false;
            continue;
        }
        if (declared && *declared > body_limit) return true;
        step = reader.read_body(body_limit);
        while (step && *step == http::ReadStep::kNeedMore && receive(broken)) step = reader.read_body(body_limit);
        if (broken) return false;
        if (!step) return refusal_ok(step.error());
        if (*step == http::ReadStep::kNeedMore) return true;
        const auto message = reader.take_message();
        if (*step == http::ReadStep::kTooLarge) return true;
        if (message.body().size() > body_limit) return false;
        if (declared && message.body().size() != *declared) return false;
    }
}

}  // namespace brix::fuzz
