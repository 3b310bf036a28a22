// Loads the preview module (preview_module.hpp) on first use and keeps it for the process's
// life: the sessions' code and GLib's state stay mapped once a preview has run. A failed load is
// logged and tried again at the next offer.
// Threads: any; mutex_ guards factory_ and is held across the load only.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "services/camera/webrtc/preview_module.hpp"

namespace brix::camera::webrtc {

// brix-preview.so in the directory of the running binary (/proc/self/exe), where the build and
// the installation put it.
std::filesystem::path preview_module_beside_binary();

class PreviewModuleLoader {
public:
    explicit PreviewModuleLoader(std::filesystem::path module) : module_(std::move(module)) {}

    // Error: "load {path}: {reason}".
    std::expected<const PreviewFactory*, std::string> factory();

private:
    const std::filesystem::path module_;
    std::mutex mutex_;
    const PreviewFactory* factory_ = nullptr;
};

}  // namespace brix::camera::webrtc
