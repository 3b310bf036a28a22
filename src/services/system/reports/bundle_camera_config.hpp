// The stored camera configuration as a support bundle carries it. The bundle is meant to be
// pasted into public bug reports, so secrets are masked: the SRT passphrase, the RTSP address's
// user information and secret-looking query values, and passphrases inside a custom pipeline.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "services/camera/camera_config.hpp"

namespace brix::system {

// The address without what lies between "://" and the authority's last "@" (its user
// information and the "@" that ends it), and, when it parses as a URL, with the value of every
// query parameter whose name holds "pass", "pwd", "token", "secret" or "key" (any case) written
// "<masked>". Any other text is kept.
std::string mask_rtsp_url_for_bundle(std::string_view url);

// Every member under its own name, keys sorted: camera_zoom widened to double, absent texts as
// null, a non-empty srt_passphrase as "<masked>", rtsp_url as above, custom_pipeline redacted.
boost::json::object camera_config_for_bundle(const camera::CameraConfig& config);

}  // namespace brix::system
