// Wi-Fi control through the zub-wifi helper: status, scan, join, leave and the radio switch.
// Administrators only, the status included. Nothing is kept between requests. Any pool thread.
#pragma once

#include "api/network/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/network/wifi/status
http::Response wifi_status(const http::Request& request, const NetworkRoutes& routes);

// POST /api/network/wifi/scan
http::Response wifi_scan(const http::Request& request, const NetworkRoutes& routes);

// POST /api/network/wifi/connect: body {"ssid", "password"?}; the passphrase reaches the helper
// on its standard input only.
http::Response wifi_connect(const http::Request& request, const NetworkRoutes& routes);

// POST /api/network/wifi/disconnect
http::Response wifi_disconnect(const http::Request& request, const NetworkRoutes& routes);

// POST /api/network/wifi/radio: body {"enabled"}
http::Response wifi_radio(const http::Request& request, const NetworkRoutes& routes);

}  // namespace brix::api
