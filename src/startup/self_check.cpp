#include "startup/self_check.hpp"

#include <string_view>

#include "platform/module_loader.hpp"
#include "services/camera/webrtc/preview_module.hpp"
#include "services/dish/dish_client.hpp"
#include "services/ota/update_transfer.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::startup {
namespace {

struct ShippedModule {
    std::string_view file;
    const char* entry_symbol;
};

constexpr ShippedModule kShippedModules[] = {
    {camera::webrtc::kPreviewModuleFile, camera::webrtc::kPreviewFactorySymbol},
    {starlink::kDishModuleFile, starlink::kDishClientSymbol},
    {ota::kUpdateTransferModuleFile, ota::kUpdateTransferSymbol},
};

}  // namespace

std::vector<std::string> self_check_failures() {
    std::vector<std::string> failures;
    for (const auto& shipped : kShippedModules) {
        // Loaded as on first use, entry called: what the server would meet when it serves.
        platform::ModuleLoader loader(platform::module_beside_binary(shipped.file), shipped.entry_symbol);
        if (auto loaded = loader.get<void>(); !loaded) failures.push_back(text::sanitize_for_log(loaded.error()));
    }
    return failures;
}

}  // namespace brix::startup
