// What a restore takes from a backup: the data, never what the server derives from it or what
// the API would not have stored. The staged copy is brought to this build's schema, its stored
// flight walk dropped (the walk is made afresh from the restored track log), its forwarding
// endpoints that break the API's rules removed, and its accounts without a usable password hash
// named; sessions are ended when it is written (auth::SessionEnds). Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "services/backup/backup_failure.hpp"

namespace brix::backup {

// Prepares the staged copy in place, before anything of the live database is touched; each
// endpoint removed and each account without a usable password goes to the process log.
std::expected<void, BackupFailure> prepare_restore_copy(const std::filesystem::path& staging);

}  // namespace brix::backup
