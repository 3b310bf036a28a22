// What the set-up route family (first-run onboarding, the variant reports, the custom logo)
// takes from the services. The handlers are declared in onboarding.hpp, variant.hpp and
// branding.hpp.
#pragma once

#include <filesystem>

namespace brix {
class Clock;
class Database;
class Paths;
namespace app_log {
class AppLogger;
}
namespace branding {
class ChangeRateLimiter;
}
namespace device {
class InternetProbe;
}
}  // namespace brix

namespace brix::api {

struct OnboardingRoutes {
    Database& database;
    device::InternetProbe& internet_probe;
    // Where the machine's architecture is read.
    const Paths& paths;
};

struct VariantRoutes {
    Database& database;
};

struct BrandingRoutes {
    // The logo lives in its branding/ folder.
    const std::filesystem::path& data_dir;
    app_log::AppLogger& app_log;
    branding::ChangeRateLimiter& logo_changes;
    // Names the installed file's temporary.
    const Clock& clock;
};

}  // namespace brix::api
