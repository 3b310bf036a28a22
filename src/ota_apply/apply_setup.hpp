// What the apply program works on: the update settings the server also reads (variant, current
// version, bundle bound, staging directory, installed binary), the program's own state directory
// (the work copies, the release tree, the outcome files) and the account the service runs as.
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
    // The server's database, whose copy a rollback may put back (ZUB_DATA_DIR, ZUB_DB_PATH).
    std::filesystem::path db_path;

    static ApplySetup from_env(const Paths& paths);
};

}  // namespace brix::ota_apply
