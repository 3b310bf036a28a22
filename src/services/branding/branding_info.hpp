// Where a custom logo lives and the record that describes it to the web interface, with a
// version tag that changes whenever the file is replaced so clients may cache the logo by URL.
// The functions only read the file system; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/branding/logo_limits.hpp"

namespace brix::branding {

inline constexpr std::string_view kPngLogoName = "sidebar-logo.png";
inline constexpr std::string_view kJpegLogoName = "sidebar-logo.jpg";
// A file of the web interface, shown while no custom logo is installed.
inline constexpr std::string_view kDefaultLogoUrl = "/logo-veltrosan.png";
inline constexpr std::string_view kLogoUrlPrefix = "/api/branding/logo?v=";

struct BrandingInfo {
    std::string logo_url;
    bool custom_logo = false;
    // Modification time of the logo file in whole seconds; absent without a logo or when it
    // cannot be read.
    std::optional<std::uint64_t> updated_at_unix;
    std::uint64_t max_upload_bytes = kMaxUploadBytes;
    std::uint32_t max_width = kBoxWidth;
    std::uint32_t max_height = kBoxHeight;

    bool operator==(const BrandingInfo&) const = default;
};

// The branding directory below the data directory.
std::filesystem::path branding_dir(const std::filesystem::path& data_dir);

// sidebar-logo.png when it is a regular file (links followed), else sidebar-logo.jpg when it is
// one, else nothing. A PNG left beside a JPEG by a failed removal therefore wins.
std::optional<std::filesystem::path> find_custom_logo(const std::filesystem::path& dir);

// Never fails: an unreadable logo falls back to a shorter tag, a missing one to the default.
BrandingInfo branding_info(const std::filesystem::path& dir);

}  // namespace brix::branding
