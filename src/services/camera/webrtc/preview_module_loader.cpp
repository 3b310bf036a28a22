/*
 * Places the module's path beside the binary and hands out its factory through the platform
 * loader, logging a failure on the way.
 */
#include "services/camera/webrtc/preview_module_loader.hpp"

#include "services/camera/webrtc/preview_log.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::camera::webrtc {

std::filesystem::path preview_module_beside_binary() {
    return platform::module_beside_binary(kPreviewModuleFile);
}

std::expected<const PreviewFactory*, std::string> PreviewModuleLoader::factory() {
    auto factory = loader_.get<PreviewFactory>();
    // Sanitising applies to the log line; the caller gets the error unchanged.
    if (!factory) preview_log()->error("WebRTC preview unavailable: {}", text::sanitize_for_log(factory.error()));
    return factory;
}

}  // namespace brix::camera::webrtc
