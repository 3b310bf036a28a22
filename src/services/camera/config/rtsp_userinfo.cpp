#include "services/camera/config/rtsp_userinfo.hpp"

namespace brix::camera {

std::optional<std::size_t> rtsp_userinfo_length(std::string_view after_scheme, std::string_view authority_ends) {
    const auto authority =
        after_scheme.substr(0, std::min(after_scheme.find_first_of(authority_ends), after_scheme.size()));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return at + 1;
}

std::string mask_rtsp_credentials(std::string_view url) {
    std::string_view scheme;
    if (url.starts_with("rtsp://")) {
        scheme = "rtsp://";
    } else if (url.starts_with("rtsps://")) {
        scheme = "rtsps://";
    } else {
        return std::string(url);
    }
    const auto rest = url.substr(scheme.size());
    const auto userinfo = rtsp_userinfo_length(rest);
    if (!userinfo) return std::string(url);
    return std::string(scheme) + "***:***@" + std::string(rest.substr(*userinfo));
}

}  // namespace brix::camera
