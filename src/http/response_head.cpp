/*
 * Writes the head of an answer as one string: status line, the handler's fields that pass the
 * filter, then the fields the server decides on, and the closing blank line. Filtering comes first
 * because the Date added afterwards depends on whether the answer's own survived.
 */
#include "http/response_head.hpp"

#include <algorithm>
#include <ctime>
#include <string_view>

#include <boost/beast/http/status.hpp>

#include "http/http_date.hpp"

namespace brix::http {

namespace {

// The Date field, formatted once per second per thread.
const std::string& http_date_now() {
    // Each thread has its own copy, so no lock is needed. The returned reference is good until
    // that thread's next call, which may rewrite the text.
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached = http_date(now);
        cached_second = now;
    }
    return cached;
}

// A value such as "a\r\nX: b" would otherwise go out as two fields. The caller drops the whole
// field rather than cutting the text.
bool fits_in_head(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The message's framing is the server's to write, whatever fields the answer carries.
bool is_framing(std::string_view name) {
    return equal_ignoring_case(name, "Content-Length") || equal_ignoring_case(name, "Transfer-Encoding") ||
           equal_ignoring_case(name, "Connection");
}

void add_field(std::string& head, std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string response_head(const Response& response, HeadFraming framing) {
    const auto status = static_cast<unsigned>(response.status());
    std::string head;
    head.reserve(1024);
    head.append(framing.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(status)).append(" ");
    head.append(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status))).append("\r\n");

    bool has_date = false;
    for (const auto& [name, value] : response.headers().fields()) {
        if (!fits_in_head(name) || !fits_in_head(value) || is_framing(name)) continue;
        // Reached only by fields that are written, so a Date dropped by the filter still gets the
        // server's in its place.
        has_date = has_date || equal_ignoring_case(name, "Date");
        add_field(head, name, value);
    }
    if (!has_date) add_field(head, "Date", http_date_now());
    // The length decides before the status does: without one the head says chunked, even for 204
    // or 304.
    if (!framing.content_length)
        add_field(head, "Transfer-Encoding", "chunked");
    else if (status != 204 && status != 304)
        add_field(head, "Content-Length", std::to_string(*framing.content_length));
    // Only a departure from the version's default is written: HTTP/1.0 closes unless told to keep
    // alive, HTTP/1.1 keeps alive unless told to close.
    if (framing.version == 10 && framing.keep_alive) add_field(head, "Connection", "keep-alive");
    if (framing.version != 10 && !framing.keep_alive) add_field(head, "Connection", "close");
    head.append("\r\n");
    return head;
}

}  // namespace brix::http
