/*
 * One function-local static loader serves every caller; C++ constructs it once even when first
 * calls race.
 */
#include "services/dish/dish_client.hpp"

#include "platform/module_loader.hpp"

namespace brix::starlink {

std::expected<const DishClient*, std::string> dish_client() {
    static platform::ModuleLoader loader(platform::module_beside_binary(kDishModuleFile), kDishClientSymbol,
                                         {platform::module_beside_binary(kDishProtoLibraryFile)});
    return loader.get<DishClient>();
}

}  // namespace brix::starlink
