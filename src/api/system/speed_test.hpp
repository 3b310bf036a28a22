// POST /api/system/speedtest: one run of the network speed test, for administrators. Every
// started test counts against the caller's address for the limiter's window, however it ends,
// so one address starts at most five a minute (each moves megabytes, on what may be a metered
// link). The check and the count are one step, so tests started at once cannot all pass the
// check before any is counted.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/system/speedtest (admin)
http::Response run_speed_test(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
