// Reading request bodies for handlers: JSON bodies under the JSON settings (a JSON media type,
// at most 65536 bytes before and after content decoding) and raw bodies under a route's own
// limit. A refusal comes back as the answer the client gets, {"error": its text}.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "json/record_reader.hpp"

namespace brix::http {

inline constexpr std::size_t kJsonBodyLimit = 65536;
// The custom logo's upload is read raw, under a limit of its own.
inline constexpr std::size_t kLogoBodyLimit = 4 * 1024 * 1024;

// The answer to a body that cannot be read: {"error": text} with the status.
Response body_refusal(int status, std::string_view text);

// The decoded text of a JSON body, checked against the media type and the limit.
std::expected<std::string, Response> read_json_text(const Request& request);

std::expected<boost::json::value, Response> read_json_body(const Request& request);

// A JSON body decoded strictly into a declared record.
template <class T>
std::expected<T, Response> read_json_record(const Request& request,
                                            json::UnknownMembers unknown = json::UnknownMembers::kRefuse) {
    auto text = read_json_text(request);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = json::read_record<T>(*text, unknown);
    if (!record) return std::unexpected(body_refusal(400, "Json deserialize error: " + record.error()));
    return std::move(*record);
}

// The decoded body; 413 "payload reached size limit" past the limit. The route must have been
// registered with the same limit, so the server read no more than that.
std::expected<std::string, Response> read_raw_body(const Request& request, std::size_t limit);

}  // namespace brix::http
