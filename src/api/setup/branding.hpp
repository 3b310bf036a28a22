// The custom sidebar logo: the record that says which logo to show, the logo file itself, the
// upload that checks and re-encodes a new one, and the reset to the default. Changes are
// throttled per client address. Any pool thread.
#pragma once

#include "api/setup/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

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
