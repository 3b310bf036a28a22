// Loads the preview module (preview_module.hpp) on first use and keeps it for the process's
// life: the sessions' code and GLib's state stay mapped once a preview has run. A failed load is
// logged and tried again at the next offer.
// Threads: any.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/module_loader.hpp"
#include "services/camera/webrtc/preview_module.hpp"

namespace brix::camera::webrtc {

// brix-preview.so beside the running binary.
std::filesystem::path preview_module_beside_binary();

class PreviewModuleLoader {
public:
    explicit PreviewModuleLoader(std::filesystem::path module) : loader_(std::move(module), kPreviewFactorySymbol) {}

    // Error: "load {path}: {reason}".
    std::expected<const PreviewFactory*, std::string> factory();

private:
    platform::ModuleLoader loader_;
};

}  // namespace brix::camera::webrtc
