/*
 * Turns a request's body into decoded text, parsed JSON or a ready refusal. Both JSON readers
 * share the checks in read_json_text, while raw bodies skip the media type and take the caller's
 * limit. Limits apply to the body as received and again while decoding, so a small compressed body
 * cannot grow past them.
 */
#include "http/body_reader.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "http/content_decoding.hpp"
#include "json/parse_unique.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::http {

namespace {

// Parameters and case are ignored: "Application/Problem+JSON; charset=utf-8" becomes
// "application/problem+json", whose subtype ends in "+json" and passes. A value without a slash,
// or with nothing before it, is refused.
bool is_json_media_type(std::string_view content_type) {
    const auto media = text::ascii_lower(text::trim_ascii(content_type.substr(0, content_type.find(';'))));
    const auto slash = media.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string_view subtype = std::string_view(media).substr(slash + 1);
    return subtype == "json" || subtype.ends_with("+json");
}

std::string_view encoding_of(const Request& request) {
    return request.headers.get("Content-Encoding").value_or("");
}

}  // namespace

Response body_refusal(int status, std::string_view text) {
    // The JSON writer needs valid UTF-8; a parse error may quote the body's own bytes.
    return Response::json(status, boost::json::object{{"error", text::to_valid_utf8(text)}});
}

// The media type is checked first, so a body that is both mistyped and too large answers 400, not
// 413.
std::expected<std::string, Response> read_json_text(const Request& request) {
    const auto content_type = request.headers.get("Content-Type");
    if (!content_type || !is_json_media_type(*content_type))
        return std::unexpected(body_refusal(400, "Content type error"));
    const auto exceeded = [] {
        return body_refusal(413, fmt::format("JSON payload has exceeded limit ({} bytes).", kJsonBodyLimit));
    };
    // A declared length of 65536 passes and 65537 is refused with that number in the text; this
    // holds even if the body was read whole.
    if (request.body_status == BodyStatus::kDeclaredTooLarge ||
        (request.declared_length && *request.declared_length > kJsonBodyLimit))
        return std::unexpected(
            body_refusal(413, fmt::format("JSON payload ({} bytes) is larger than allowed (limit: {} bytes).",
                                          request.declared_length.value_or(0), kJsonBodyLimit)));
    if (request.body_status == BodyStatus::kExceeded) return std::unexpected(exceeded());

    auto decoded = decode_content(encoding_of(request), request.body, kJsonBodyLimit);
    if (!decoded) {
        // Decoding past the limit gives the same answer as receiving too much; other decoding
        // failures are a 400.
        if (decoded.error() == DecodeFailure::kExceeded) return std::unexpected(exceeded());
        return std::unexpected(
            body_refusal(400, "Error that occur during reading payload: can not decode content-encoding"));
    }
    return std::move(*decoded);
}

// A refusal from the text stage is passed on unchanged; a parse error is added to a 400 answer.
std::expected<boost::json::value, Response> read_json_body(const Request& request) {
    auto decoded = read_json_text(request);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto value = json::parse_unique(*decoded);
    if (!value) return std::unexpected(body_refusal(400, "Json deserialize error: " + value.error()));
    return std::move(*value);
}

std::expected<std::string, Response> read_raw_body(const Request& request, std::size_t limit) {
    const auto too_large = [] { return body_refusal(413, "payload reached size limit"); };
    // Any status but complete is answered as too large, before decoding is tried on a partial
    // body.
    if (request.body_status != BodyStatus::kComplete) return std::unexpected(too_large());
    auto decoded = decode_content(encoding_of(request), request.body, limit);
    if (!decoded) {
        if (decoded.error() == DecodeFailure::kExceeded) return std::unexpected(too_large());
        return std::unexpected(
            body_refusal(400, "Error that occur during reading payload: can not decode content-encoding"));
    }
    return std::move(*decoded);
}

}  // namespace brix::http
