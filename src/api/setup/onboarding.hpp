// First-run onboarding: where the set-up of a new device stands, and recording once that it is
// complete. Both routes are public and run on any pool thread.
#pragma once

#include "api/setup/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::api {

// GET /api/onboarding/status
http::Response onboarding_status(const http::Request& request, const OnboardingRoutes& routes);

// POST /api/onboarding/complete
http::Response complete_onboarding(const http::Request& request, const OnboardingRoutes& routes);

}  // namespace brix::api
