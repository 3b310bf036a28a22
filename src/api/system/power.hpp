// POST /api/system/power/{action}: reboot or power off the device, for administrators. The
// answer waits for systemd to take the job; the log line and the audit row follow only then.
#pragma once

#include "api/system/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/system/power/{action} (administrators)
http::Response run_power_action(const http::Request& request, const SystemRoutes& routes);

}  // namespace brix::api
