// Which GStreamer source elements this image has, asked of gst-inspect-1.0 once per element and
// kept for the life of the cache (one per camera service, so one per process): installing a
// plugin takes effect after a restart of the server. A missing element is kept missing too.
// Thread-safe: mutex_ guards the table; the helper runs with it released, so two first callers
// may both ask and store the same answer.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "services/camera/source/gst_registry.hpp"

namespace brix::camera {

class ElementCache {
public:
    explicit ElementCache(const GstRegistry& registry) : registry_(registry) {}

    bool available(std::string_view element);

private:
    const GstRegistry& registry_;
    std::mutex mutex_;
    std::map<std::string, bool, std::less<>> known_;
};

}  // namespace brix::camera
