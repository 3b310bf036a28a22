/*
 * Runs a TestServer with a download route and an upload route, both adding to counters that the
 * handlers share with this object.
 */
#include "support/speed_test_service.hpp"

#include "http/application.hpp"
#include "text/strings.hpp"

namespace brix::test {

SpeedTestService::SpeedTestService() {
    const auto missing = [](http::Request&) { return http::Response::empty(404); };
    http::Router router({missing, http::kPublic}, {missing, http::kPublic});
    router.add(
        "GET", "/__down",
        [counters = counters_](http::Request& request) {
            // The query must begin with "bytes=", and all that follows goes to the parser; no
            // number means a 400.
            const auto asked =
                request.query.starts_with("bytes=") ? text::parse_unsigned(request.query.substr(6)) : std::nullopt;
            if (!asked) return http::Response::empty(400);
            // Counted when the response is built, not once the client has read it.
            counters->sent += *asked;
            return http::Response::text(200, std::string(*asked, '\0'), "application/octet-stream");
        },
        http::kDefaultBodyLimit, http::kPublic);
    router.add(
        "POST", "/__up",
        [counters = counters_](http::Request& request) {
            counters->received += request.body.size();
            return http::Response::empty(200);
        },
        8 << 20, http::kPublic);
    // Comes last because the router is moved away here and TestServer starts serving within its
    // constructor.
    server_ = std::make_unique<TestServer>(std::make_shared<http::Application>(std::move(router)));
}

std::string SpeedTestService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(server_->port());
}

}  // namespace brix::test
