/*
 * Gathers what the apply program works on into one value, partly from the environment and partly
 * from the given paths, with the service's names fixed here.
 */
#include "ota_apply/apply_setup.hpp"

#include "config/app_config.hpp"

namespace brix::ota_apply {

ApplySetup ApplySetup::from_env(const Paths& paths) {
    return {.settings = ota::OtaSettings::from_env(paths),
            .state_dir = paths.ota_apply_state(),
            .service_user = "brix",
            .boot_id_file = paths.proc() / "sys/kernel/random/boot_id",
            .systemctl = "systemctl",
            .db_path = DataPaths::from_env().db_path};
}

}  // namespace brix::ota_apply
