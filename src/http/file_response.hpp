// Serving one file the way a standard static-file server does: content type by extension,
// entity tag and modification time as validators, conditional requests (304, 412) and a
// single byte range (206, 416).
#pragma once

#include <filesystem>
#include <optional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

// The answer for the file, or nothing when it is not a regular file that can be opened.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file);

}  // namespace brix::http
