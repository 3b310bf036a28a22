// The CSI camera listing for the camera page without a thread per waiting request: the cached
// listing while it is fresh, else one `rpicam-hello` run on the pass's own thread that every
// request asking meanwhile waits on (a hung camera stack holds that one thread, never the pool).
// One instance for the process; any thread.
#pragma once

#include <string>

#include "clock/clock.hpp"
#include "platform/shared_pass.hpp"
#include "services/camera/source/rpicam_listing.hpp"

namespace brix::camera {

class RpicamListingPass {
public:
    using Waiter = platform::SharedPass<std::string>::Waiter;

    explicit RpicamListingPass(const Clock& clock) : cache_(clock) {}

    // The waiter gets the listing (empty when rpicam-hello cannot be run) on the pass's thread.
    void listing(Waiter waiter) {
        pass_.join([this] { return cache_.listing(); }, std::move(waiter));
    }

private:
    RpicamListingCache cache_;
    platform::SharedPass<std::string> pass_{"rpicam-list"};
};

}  // namespace brix::camera
