/*
 * Keeps one loader for the whole process, built on the first call, and asks it for the interface
 * every time.
 */
#include "services/ota/update_transfer.hpp"

#include "platform/module_loader.hpp"

namespace brix::ota {

std::expected<const UpdateTransfer*, std::string> update_transfer() {
    static platform::ModuleLoader loader(platform::module_beside_binary(kUpdateTransferModuleFile),
                                         kUpdateTransferSymbol);
    return loader.get<UpdateTransfer>();
}

}  // namespace brix::ota
