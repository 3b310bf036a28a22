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
    std::string_view companion = {};  // a library of the build the module loads; empty: none
};

constexpr ShippedModule kShippedModules[] = {
    {camera::webrtc::kPreviewModuleFile, camera::webrtc::kPreviewFactorySymbol},
    {starlink::kDishModuleFile, starlink::kDishClientSymbol, starlink::kDishProtoLibraryFile},
    {ota::kUpdateTransferModuleFile, ota::kUpdateTransferSymbol},
};

}  // namespace

std::vector<std::string> self_check_failures() {
    std::vector<std::string> failures;
    for (const auto& shipped : kShippedModules) {
        // Loaded as on first use, entry called: what the server would meet when it serves.
        std::vector<std::filesystem::path> companions;
        if (!shipped.companion.empty()) companions.push_back(platform::module_beside_binary(shipped.companion));
        platform::ModuleLoader loader(platform::module_beside_binary(shipped.file), shipped.entry_symbol,
                                      std::move(companions));
        if (auto loaded = loader.get<void>(); !loaded) failures.push_back(text::sanitize_for_log(loaded.error()));
    }
    return failures;
}

}  // namespace brix::startup
