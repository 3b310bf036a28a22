// The web interface's answer for a path with no file behind it: its single page, so the
// browser-side router can show the view; or a hint when the interface is not installed.
#pragma once

#include <filesystem>

#include "http/response.hpp"

namespace brix::http {

// Reads index_html anew on every call, so an installed or updated interface shows at once.
Response spa_fallback(const std::filesystem::path& index_html);

}  // namespace brix::http
