// The credentials of an RTSP address (the camera's user name and password), found by one rule
// wherever an address is shown or logged. The authority runs to its first "/" (or to the end of
// the address); the user information is all of it before the authority's last "@", since an
// operator may type a raw "@" or ":" into a password. Cameras also take credentials in the
// query ("?user=admin&password=..."): the value of each credential key there ("user", or a name
// that names_a_secret) is masked too. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brix::camera {

// Whether a query parameter of this name carries a secret: the name holds, in any letter case,
// "pass", "pwd", "key", "token", "secret", "auth", "sig" or "cred" ("passwd", "apikey",
// "access_token", "X-Amz-Signature").
bool names_a_secret(std::string_view name);

// In the text right after "rtsp://" or "rtsps://": the length of the user information with its
// "@", or nothing when the authority holds no "@". The address ends at the first byte of
// `address_ends`, or with the text.
std::optional<std::size_t> rtsp_userinfo_length(std::string_view after_scheme, std::string_view address_ends = "");

struct MaskedRtspAddress {
    std::string text;        // the address with its user information as "***:***" and credential values as "***"
    std::size_t length = 0;  // how much of the text after the scheme the address took
};

// The address that begins the text right after "rtsp://" or "rtsps://", masked; it ends at the
// first byte of `address_ends`, or with the text.
MaskedRtspAddress mask_rtsp_address(std::string_view after_scheme, std::string_view address_ends = "");

// An "rtsp://" or "rtsps://" address (lower-case scheme), masked; any other text unchanged.
std::string mask_rtsp_credentials(std::string_view url);

}  // namespace brix::camera
