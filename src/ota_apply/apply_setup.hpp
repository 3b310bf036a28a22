// What the apply program works on: the update settings the server also reads (variant, current
// version, bundle bound, staging directory, installed binary), the program's own state directory
// (the work copies, the release tree, the outcome and trial records), the account the service
// runs as, where the boot's identity is read and how systemd is told of a release switch.
#pragma once

#include <filesystem>
#include <string>

#include "platform/paths.hpp"
#include "services/ota/ota_settings.hpp"

namespace brix::ota_apply {

struct ApplySetup {
    ota::OtaSettings settings;
    std::filesystem::path state_dir;
    // New binaries are checked as this user; empty: as the caller (tests).
    std::string service_user;
    // The kernel's identity of this boot, one per boot.
    std::filesystem::path boot_id_file;
    // The service manager's control program, told of each switch of release; empty: nothing is
    // told (tests).
    std::string systemctl;
    // The server's database, whose copy a rollback may put back (ZUB_DATA_DIR, ZUB_DB_PATH).
    std::filesystem::path db_path;

    static ApplySetup from_env(const Paths& paths);
};

}  // namespace brix::ota_apply
