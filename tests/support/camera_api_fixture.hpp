// Handler-level tests of the camera routes: the services the camera family takes, over a
// migrated database and a temporary device tree (sysroot), on a manual clock. Handlers are
// called directly, so a test picks the caller's claims and address freely.
#pragma once

#include <memory>
#include <string_view>

#include "api/camera/routes.hpp"
#include "auth/failure_limiter.hpp"
#include "config/jwt_secret.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/rpicam_listing_pass.hpp"
#include "services/camera/source/encoder_probe.hpp"
#include "support/api_fixture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class CameraApiFixture {
public:
    CameraApiFixture();

    api::CameraRoutes routes() const;
    const ApiFixture& api() const { return api_; }
    ManualClock& clock() { return clock_; }
    auth::FailureLimiter& failures() { return failures_; }
    camera::CameraService& camera() { return *camera_; }
    // The device tree's root; write() puts a file at a device path such as "boot/config.txt".
    const TempDir& sysroot() const { return root_; }
    std::filesystem::path write(std::string_view device_path, std::string_view content) const {
        return root_.write(device_path, content);
    }
    void execute(const std::string& sql) const;

private:
    ApiFixture api_;
    TempDir root_;
    Paths paths_;
    ManualClock clock_;
    const JwtSecret jwt_secret_;
    camera::EncoderProbe encoders_;
    std::unique_ptr<camera::CameraService> camera_;
    mutable auth::FailureLimiter failures_;
    mutable camera::RpicamListingPass listing_;
};

}  // namespace brix::test
