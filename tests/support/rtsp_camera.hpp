// GStreamer's RTSP server on loopback standing in for an IP camera (tests/peers/rtsp_camera):
// a test pattern as H.264 or H.265, optionally behind basic authentication. The server runs
// for the object's life.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class RtspCamera {
public:
    // account is "user:password" for a camera that asks for it.
    explicit RtspCamera(std::string_view codec, std::optional<std::string> account = std::nullopt);
    // rtsp://127.0.0.1:<port>/cam, without credentials.
    const std::string& url() const { return url_; }
    // The same with the user information put in front of the host.
    std::string url_with(std::string_view user_info) const;
    std::string port() const { return port_; }

private:
    TempDir dir_;
    services::Child child_;  // killed and reaped with the camera
    std::string port_;
    std::string url_;
};

}  // namespace brix::test
