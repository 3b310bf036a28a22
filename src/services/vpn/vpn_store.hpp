// The VPN configuration's row in the database (vpn_config, id = 1). Call with the shared
// connection locked; nothing here runs a helper or takes another lock.
#pragma once

#include <expected>
#include <string>

#include <SQLiteCpp/Database.h>

#include "services/vpn/vpn_config.hpp"

namespace brix::vpn {

// The stored record, key included; a missing row or a mistyped column is its text.
std::expected<VpnConfig, std::string> load_vpn_config(SQLite::Database& db);

enum class KeySave {
    kWrite,       // the record's key (NULL when absent) replaces the stored one
    kKeepStored,  // the stored key stays
};

std::expected<void, std::string> save_vpn_config(SQLite::Database& db, const VpnConfig& config, KeySave key);

std::expected<void, std::string> clear_auth_key(SQLite::Database& db);

}  // namespace brix::vpn
