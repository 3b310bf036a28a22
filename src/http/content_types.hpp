// Content types of served files, chosen by file-name extension.
#pragma once

#include <filesystem>
#include <string_view>

namespace brix::http {

// "application/octet-stream" for an unknown extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace brix::http
