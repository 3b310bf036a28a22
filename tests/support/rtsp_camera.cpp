#include "support/rtsp_camera.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/eventually.hpp"

namespace brix::test {

RtspCamera::RtspCamera(std::string_view codec, std::optional<std::string> account) {
    const auto port_file = dir_ / "port";
    std::vector<std::string> args{std::string(BRIX_PEERS_DIR) + "/rtsp_camera/rtsp_camera.py", port_file.string(),
                                  std::string(codec)};
    if (account) args.push_back(*account);
    // Debian's interpreter: the RTSP server's bindings are Debian packages.
    auto child = services::spawn(services::Command{.program = "/usr/bin/python3",
                                                   .args = std::move(args),
                                                   .env = std::nullopt,
                                                   .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(child) << child.error().message;
    if (child) child_ = std::move(*child);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(30)));
    port_ = read_file(port_file);
    url_ = "rtsp://127.0.0.1:" + port_ + "/cam";
}

std::string RtspCamera::url_with(std::string_view user_info) const {
    return "rtsp://" + std::string(user_info) + "@127.0.0.1:" + port_ + "/cam";
}

}  // namespace brix::test
