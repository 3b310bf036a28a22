// HTTP GET for the update manifest and bundle, on libcurl: http and https only (also for
// redirects, at most 10), peers' certificates always verified, one total time limit, and a cap
// on the body so a hostile server cannot fill memory or disk.
// Blocking; any number of calls may run at once once init_http_client has run. Built into the
// update transfer module (update_transfer.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brix::ota {

// Sets up the HTTP library for the process. Called once, by the module's entry, before any transfer.
void init_http_client();

// Receives the body piece by piece; an error text stops the transfer and becomes its failure.
using BodySink = std::function<std::expected<void, std::string>(std::string_view)>;

// Streams the body of a 2xx answer into the sink. Errors: "http GET {url}: {reason}",
// "http GET {url} returned 404 Not Found", "http body read: body larger than {n} bytes"; the
// URL's password is shown as "***".
std::expected<void, std::string> http_get_streamed(const std::string& url, std::chrono::seconds limit,
                                                   std::uint64_t max_bytes, const BodySink& sink);

// The whole body in memory, for small documents.
std::expected<std::string, std::string> http_get(const std::string& url, std::chrono::seconds limit,
                                                 std::uint64_t max_bytes);

}  // namespace brix::ota
