// The two admin routes that change how the board finds its CSI camera at the next boot and then
// hand the device over to a reboot: choosing the sensor's device-tree overlay (through the
// privileged overlay helper, which restarts the device) and clearing the boot-time camera
// probe's markers so that it probes afresh. Refused on hosts without CSI camera support.
#pragma once

#include "api/camera/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// POST /api/camera/sensor-overlay
http::Response set_sensor_overlay(const http::Request& request, const CameraRoutes& routes);
// POST /api/camera/reprobe
http::Response reprobe_camera(const http::Request& request, const CameraRoutes& routes);

}  // namespace brix::api
