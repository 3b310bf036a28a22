/*
 * Fetches a URL over HTTP or HTTPS with libcurl, handing the body piece by piece to a sink within
 * a byte limit. http_get_streamed sets up one handle per call and runs the transfer; on_body
 * checks the status and size at each piece and stops the transfer through its return value,
 * leaving the cause in the shared Transfer. That cause is read back after curl_easy_perform, ahead
 * of curl's own result. http_get is the same with a string as the sink.
 */
#include "services/ota/http_get.hpp"

#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "release_version.hpp"
#include "text/c_text.hpp"
#include "text/redact_url_password.hpp"

namespace brix::ota {
namespace {

// One redirect more ends the transfer with curl's error, not with a status.
constexpr long kMaxRedirects = 10;
// The literals are joined at compile time, so BRIX_VERSION has to be a string literal.
constexpr const char* kUserAgent = "brix-server-ota/" BRIX_VERSION;

// Looked up from the number instead of taken from the answer, since HTTP/2 sends no phrase.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// What the write callback learns while the body arrives.
struct Transfer {
    // Borrowed from the unique_ptr in http_get_streamed; the callback asks it for the status.
    CURL* curl;
    std::uint64_t max_bytes;
    const BodySink& sink;
    // Stays at or below max_bytes; the limit check in on_body relies on it.
    std::uint64_t received = 0;
    // At most one of bad_status and failure gets set, since a piece with an error status never
    // reaches the limit check or the sink.
    std::optional<long> bad_status = std::nullopt;
    std::optional<std::string> failure = std::nullopt;
};

bool ok_status(long status) {
    return status >= 200 && status <= 299;
}

// curl takes a return value other than the piece's size as a failure and aborts the transfer, so
// returning 0 is how this callback stops it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    // An error answer's body is not wanted at all.
    if (!ok_status(status)) {
        transfer.bad_status = status;
        return 0;
    }
    // Written as a subtraction so that it cannot overflow: with a limit of 10 and 8 received, 3
    // more bytes exceed the remaining 2 and are refused before the sink sees them, while 2 would
    // still pass.
    if (bytes > transfer.max_bytes - transfer.received) {
        transfer.failure = fmt::format("http body read: body larger than {} bytes", transfer.max_bytes);
        return 0;
    }
    transfer.received += bytes;
    if (auto taken = transfer.sink(std::string_view(data, bytes)); !taken) {
        transfer.failure = taken.error();
        return 0;
    }
    return bytes;
}

}  // namespace

// Meant to run before other threads use libcurl; left out, curl_easy_init would do this setup
// itself, which is not thread-safe in every libcurl build.
void init_http_client() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::expected<void, std::string> http_get_streamed(const std::string& url, std::chrono::seconds limit,
                                                   std::uint64_t max_bytes, const BodySink& sink) {
    // The form for error texts; curl itself gets the full url.
    const auto shown = text::redact_url_password(url);
    const std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return std::unexpected("http client build: curl_easy_init failed");
    Transfer transfer{.curl = curl.get(), .max_bytes = max_bytes, .sink = sink};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    const bool built = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limit.count())) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                       curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!built) return std::unexpected("http client build: an option was refused");

    const CURLcode result = curl_easy_perform(h);
    // Checked first: after on_body stops a transfer, result is only curl's generic write error,
    // which would hide the real reason.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    long status = transfer.bad_status.value_or(0);
    // An error answer with an empty body gives on_body nothing to refuse, so a 404 without content
    // is noticed only here.
    if (!transfer.bad_status && result == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A status is known once the head arrived, even when the transfer was then cut.
    if (transfer.bad_status || (result == CURLE_OK && !ok_status(status)))
        return std::unexpected(fmt::format("http GET {} returned {} {}", shown, status, reason_phrase(status)));
    if (result != CURLE_OK) {
        // The buffer holds the more specific text, but curl may leave it empty; then the generic
        // text for the code serves.
        const std::string reason =
            error_text[0] != '\0' ? error_text : std::string(text::c_text(curl_easy_strerror(result)));
        // curl's own text might quote the URL, so it is redacted as well.
        return std::unexpected(fmt::format("http GET {}: {}", shown, text::redact_url_password(reason)));
    }
    return {};
}

std::expected<std::string, std::string> http_get(const std::string& url, std::chrono::seconds limit,
                                                 std::uint64_t max_bytes) {
    // max_bytes bounds what gathers here; after a failure the partial body is dropped.
    std::string body;
    auto fetched =
        http_get_streamed(url, limit, max_bytes, [&](std::string_view piece) -> std::expected<void, std::string> {
            body.append(piece);
            return {};
        });
    if (!fetched) return std::unexpected(fetched.error());
    return body;
}

}  // namespace brix::ota
