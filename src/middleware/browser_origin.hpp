// What the request gate asks of a request a browser may have sent on a page's behalf: whether it
// acts (a cookie alone must not let another page act for the user), and whether it names a page
// other than the server's own. A browser sends the session cookie to every port of the device's
// host, SameSite=Strict or not, so another web service on the board (a log viewer, a file
// server) is another page here. Functions of the request head and
// the configured device origins; no allocation.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace brix::middleware {

// Any method but GET, HEAD and OPTIONS, and every WebSocket upgrade: a page of any origin may
// open a socket, and the socket acts.
bool acts_for_the_user(const http::Request& request);

// The origin of the page that sent the request: its Origin, or without one its Referer cut
// before the path (which may carry a token). Nothing for a request with neither, which is no
// page's (a ground-station program, curl).
std::optional<std::string_view> sending_page(const http::Request& request);

// Whether the sending page is anything but the server's own origin (http:// and its Host, or one
// of ZUB_DEVICE_ORIGINS); false without one.
bool names_other_page(const http::Request& request);

// Whether the request carries an Origin other than the server's own; the Referer is not asked.
bool has_other_origin(const http::Request& request);

}  // namespace brix::middleware
