#include "middleware/gate_paths.hpp"

#include <algorithm>
#include <array>

namespace brix::middleware {
namespace {

constexpr std::array<std::string_view, 7> kPublicPaths = {
    "/api/health",
    "/api/version",
    "/api/variant",
    "/api/sim-mode",
    "/api/auth/login",
    "/api/onboarding/status",
    "/api/onboarding/complete",
};

constexpr std::array<std::string_view, 4> kPasswordChangeExempt = {"/api/health", "/api/version",
                                                                   "/api/auth/login", "/api/auth/password"};

bool is_hls(std::string_view path) {
    return path == "/hls" || path.starts_with("/hls/");
}

}  // namespace

bool is_malformed_path(std::string_view path) {
    return path.find("//") != std::string_view::npos || path.find("/../") != std::string_view::npos ||
           path.find("/./") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
           path.find('\0') != std::string_view::npos;
}

bool is_gated_path(std::string_view path) {
    return path.starts_with("/api/") || is_hls(path);
}

bool is_public_path(std::string_view path) {
    return std::ranges::find(kPublicPaths, path) != kPublicPaths.end();
}

std::optional<StreamPath> stream_path(std::string_view path) {
    if (is_hls(path))
        return StreamPath{StreamScope::kHls, "Missing token for /hls stream"};
    if (path == "/api/camera/preview.mjpg" || path == "/api/camera/preview.ws")
        return StreamPath{StreamScope::kHls, "Missing token for legacy preview stream"};
    if (path == "/api/telemetry/mavlink.ws")
        return StreamPath{StreamScope::kMavlink, "Missing token for MAVLink WebSocket"};
    return std::nullopt;
}

bool password_change_exempt(std::string_view path) {
    return std::ranges::find(kPasswordChangeExempt, path) != kPasswordChangeExempt.end();
}

}  // namespace brix::middleware
