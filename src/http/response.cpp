/*
 * Builds answers for handlers and carries what outer layers attach to them. The factories fill in
 * a status and one kind of body; layers may then add headers and finish callbacks before the
 * answer is sent. For an answer made later, those additions sit on a placeholder until
 * adopt_amendments moves them to the real one.
 */
#include "http/response.hpp"

#include <unistd.h>

#include <algorithm>

#include <boost/json/value.hpp>

#include "json/json_text.hpp"

namespace brix::http {

FileBody::Descriptor::~Descriptor() {
    ::close(fd_);
}

Response Response::text(int status, std::string body, std::string_view content_type) {
    Response r(status);
    r.headers_.set("Content-Type", content_type);
    r.body_ = std::move(body);
    return r;
}

Response Response::json(int status, const boost::json::value& value) {
    return text(status, json::to_text(value), "application/json");
}

// Sets no Content-Type, and neither does stream: a caller that wants one puts it in headers().
Response Response::file(int status, FileBody body) {
    Response r(status);
    r.body_ = std::move(body);
    return r;
}

Response Response::stream(int status, StreamBody body) {
    Response r(status);
    r.body_ = std::move(body);
    return r;
}

Response Response::websocket(std::shared_ptr<WebSocketHandler> handler) {
    Response r(101);
    r.body_ = WebSocketUpgrade{std::move(handler)};
    return r;
}

Response Response::later(std::function<void(Completion)> start) {
    // This status belongs to the placeholder alone; adopt_amendments does not carry it over.
    Response r(200);
    r.body_ = LaterBody{std::move(start)};
    return r;
}

Response Response::method_not_allowed() {
    return text(405, "Request did not meet this resource's requirements.");
}

void Response::on_finished(FinishedCallback callback) {
    if (!on_finished_) {
        on_finished_ = std::move(callback);
        return;
    }
    // The older chain moves into the new closure, so callbacks set as A, then B, run B, A.
    on_finished_ = [first = std::move(callback), rest = std::move(on_finished_)](int status, std::uint64_t bytes) {
        first(status, bytes);
        rest(status, bytes);
    };
}

void Response::finish(std::uint64_t body_bytes) {
    // Emptied before the call, so a second finish does nothing.
    if (auto callback = std::exchange(on_finished_, nullptr)) callback(status_, body_bytes);
}

void Response::adopt_amendments(Response&& placeholder) {
    // Compared with a copy taken before the loop, so a name the placeholder holds twice, such as
    // Set-Cookie, is added both times.
    const auto own = headers_.fields();
    for (const auto& [name, value] : placeholder.headers_.fields()) {
        const auto set_here =
            std::ranges::any_of(own, [&](const auto& field) { return equal_ignoring_case(field.first, name); });
        if (!set_here) headers_.add(name, value);
    }
    // Skipped when empty, since chaining an empty function would throw once called.
    if (auto callback = std::exchange(placeholder.on_finished_, nullptr)) on_finished(std::move(callback));
}

}  // namespace brix::http
