// The user information of an RTSP address (the camera's user name and password), found by one
// rule wherever an address is shown or logged. The authority runs to its first "/" (or to the
// first byte of the caller's other end marks); the user information is all of it before the
// authority's last "@", since an operator may type a raw "@" or ":" into a password. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brix::camera {

// In the text right after "rtsp://" or "rtsps://": the length of the user information with its
// "@", or nothing when the authority holds no "@".
std::optional<std::size_t> rtsp_userinfo_length(std::string_view after_scheme, std::string_view authority_ends = "/");

// An "rtsp://" or "rtsps://" address (lower-case scheme) with its user information shown as
// "***:***"; any other text unchanged.
std::string mask_rtsp_credentials(std::string_view url);

}  // namespace brix::camera
