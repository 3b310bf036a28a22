#include "services/camera/source/element_cache.hpp"

namespace brix::camera {

bool ElementCache::available(std::string_view element) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = known_.find(element); found != known_.end()) return found->second;
    }
    // No time limit: the first call on a fresh image rebuilds GStreamer's plugin registry, which
    // a slow board needs many seconds for, and a cut run would be kept as a missing element.
    const auto output = registry_.run(
        services::Command{
            .program = "gst-inspect-1.0",
            .args = {std::string(element)},
            .env = std::nullopt,
            .stdin_mode = services::Command::Stdin::kNull,
            .stdout_mode = services::Command::Stdout::kNull,
        },
        std::nullopt);
    const bool present = output && output->status.success();
    std::lock_guard lock(mutex_);
    known_.emplace(std::string(element), present);
    return present;
}

}  // namespace brix::camera
