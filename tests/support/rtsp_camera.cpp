/*
 * Starts the camera script with a codec and perhaps an account, then builds its loopback addresses
 * from the port that start_python_peer hands back.
 */
#include "support/rtsp_camera.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/python_peer.hpp"

namespace brix::test {

RtspCamera::RtspCamera(std::string_view codec, std::optional<std::string> account) {
    std::vector<std::string> args{std::string(codec)};
    // Left out, not passed empty: without an account, args holds the codec alone.
    if (account) args.push_back(*account);
    auto peer = start_python_peer("rtsp_camera/rtsp_camera.py", dir_ / "port", std::move(args));
    child_ = std::move(peer.child);
    port_ = std::move(peer.port);
    url_ = "rtsp://127.0.0.1:" + port_ + "/cam";
}

std::string RtspCamera::url_with(std::string_view user_info) const {
    return "rtsp://" + std::string(user_info) + "@127.0.0.1:" + port_ + "/cam";
}

}  // namespace brix::test
