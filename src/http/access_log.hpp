// One process-log line per request, at info: peer, time taken up, path, status, body bytes and
// seconds taken. Written once the body is done with, so a stream's line comes when it ends.
// Read-only after building; used from every pool thread at once.
#pragma once

#include <string>

#include "clock/clock.hpp"
#include "http/handler.hpp"

namespace brix::http {

class AccessLog {
public:
    explicit AccessLog(const Clock& clock = system_clock()) : clock_(&clock) {}

    Response operator()(Request& request, const Handler& next) const;

    static constexpr std::string_view kTarget = "brix_server::access_log";

private:
    const Clock* clock_;
};

}  // namespace brix::http
