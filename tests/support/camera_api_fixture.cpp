/*
 * Assembles the camera services over a temporary root and one shared manual clock, then hands them
 * to handlers together with the API fixture's database and log.
 */
#include "support/camera_api_fixture.hpp"

#include "db/database.hpp"
#include "support/app_fixture.hpp"

namespace brix::test {

// Members initialise in the header's declaration order, which gives the camera service its clock,
// paths and encoder probe already built.
CameraApiFixture::CameraApiFixture()
    : paths_(root_.path()),
      jwt_secret_(std::string(kTestJwtSecret)),
      encoders_(paths_),
      camera_(std::make_unique<camera::CameraService>(clock_, paths_, encoders_)),
      failures_(clock_),
      listing_(clock_) {}

api::CameraRoutes CameraApiFixture::routes() const {
    return {.jwt_secret = jwt_secret_,
            .clock = clock_,
            .camera = *camera_,
            .database = api_.database(),
            .app_log = api_.app_log(),
            .paths = paths_,
            .failures = failures_,
            .rpicam_listing = listing_,
            .server_ports = [] { return std::vector<std::uint16_t>{}; }};
}

void CameraApiFixture::execute(const std::string& sql) const {
    api_.database().lock()->exec(sql);
}

}  // namespace brix::test
