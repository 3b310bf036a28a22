/*
 * Asks gst-inspect-1.0 about an element through the shared registry and reduces the run to yes or
 * no.
 */
#include "services/camera/source/gst_inspect.hpp"

namespace brix::camera {

services::Command gst_inspect_command(std::string name) {
    // The environment stays unset here: GstRegistry::run() or warm() fills it in before the start.
    return services::Command{.program = "gst-inspect-1.0",
                             .args = {std::move(name)},
                             .env = std::nullopt,
                             .stdin_mode = services::Command::Stdin::kNull,
                             .stdout_mode = services::Command::Stdout::kNull};
}

bool gst_element_available(const GstRegistry& registry, std::string_view element, std::chrono::milliseconds limit) {
    const auto ran = registry.run(gst_inspect_command(std::string(element)), limit);
    return ran && ran->status.success();
}

}  // namespace brix::camera
