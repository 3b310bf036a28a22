/*
 * Answers from the table when it can, otherwise asks the registry and stores what it said.
 */
#include "services/camera/source/element_cache.hpp"

#include "services/camera/source/gst_inspect.hpp"

namespace brix::camera {

bool ElementCache::available(std::string_view element) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = known_.find(element); found != known_.end()) return found->second;
    }
    const bool present = gst_element_available(registry_, element);
    std::lock_guard lock(mutex_);
    // emplace leaves an entry alone that another caller stored meanwhile.
    known_.emplace(std::string(element), present);
    return present;
}

}  // namespace brix::camera
