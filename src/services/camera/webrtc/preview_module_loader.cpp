#include "services/camera/webrtc/preview_module_loader.hpp"

#include <dlfcn.h>

#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "services/camera/webrtc/preview_log.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::camera::webrtc {

std::filesystem::path preview_module_beside_binary() {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc the load fails later and says which file it looked for.
    return (error ? std::filesystem::path() : binary.parent_path()) / kPreviewModuleFile;
}

std::expected<const PreviewFactory*, std::string> PreviewModuleLoader::factory() {
    std::lock_guard lock(mutex_);
    if (factory_) return factory_;
    const auto failed = [this](std::string_view reason) {
        auto text = fmt::format("load {}: {}", module_.string(), reason);
        preview_log()->error("WebRTC preview unavailable: {}", text::sanitize_for_log(text));
        return std::unexpected(std::move(text));
    };
    // RTLD_NOW: a symbol the module misses fails here, not in a running session. The handle is
    // never closed (see the header).
    void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text starts with the file's name, which the error already gives.
        std::string_view reason = ::dlerror();
        if (const auto named = module_.string() + ": "; reason.starts_with(named)) reason.remove_prefix(named.size());
        return failed(reason);
    }
    const auto entry = reinterpret_cast<PreviewFactoryFunction>(::dlsym(handle, kPreviewFactorySymbol));
    if (!entry) return failed(fmt::format("no {} in the module", kPreviewFactorySymbol));
    factory_ = entry();
    return factory_;
}

}  // namespace brix::camera::webrtc
