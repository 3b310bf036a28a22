// The custom sidebar logo: the record that says which logo to show, the logo file itself, the
// upload that checks and re-encodes a new one, and the reset to the default. Changes are
// throttled per client address. Any pool thread.
#pragma once

#include <filesystem>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix {
class Clock;
namespace branding {
class ChangeRateLimiter;
}
namespace app_log {
class AppLogger;
}
}  // namespace brix

namespace brix::api {

struct BrandingRoutes {
    // The logo lives in its branding/ folder.
    const std::filesystem::path& data_dir;
    app_log::AppLogger& app_log;
    branding::ChangeRateLimiter& logo_changes;
    // Names the installed file's temporary.
    const Clock& clock;
};

// GET /api/branding
http::Response get_branding(const http::Request& request, const BrandingRoutes& routes);

// GET /api/branding/logo
http::Response get_logo(const http::Request& request, const BrandingRoutes& routes);

// POST /api/branding/logo: administrators only; the body is the image file, read raw under
// http::kLogoBodyLimit.
http::Response upload_logo(const http::Request& request, const BrandingRoutes& routes);

// DELETE /api/branding/logo: administrators only.
http::Response reset_logo(const http::Request& request, const BrandingRoutes& routes);

}  // namespace brix::api
