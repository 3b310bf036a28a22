// The network configuration's row in the database (network_config, id = 1). Reads take a
// read-only connection; the save takes the locked shared connection. Nothing here runs a helper
// or takes another lock.
#pragma once

#include <expected>
#include <string>

#include <SQLiteCpp/Database.h>

#include "db/read_connections.hpp"
#include "services/network/network_config.hpp"

namespace brix::network {

// The stored record, secrets included; a missing row or a mistyped column is its text.
std::expected<NetworkConfig, std::string> load_network_config(db::ReadConnection& reader);

// Which stored secrets a save leaves as they are.
struct KeptSecrets {
    bool password = false;
    bool username = false;  // the DuckDNS token
};

// Writes the record's columns (NULL for an absent value), leaving the kept ones out.
std::expected<void, std::string> save_network_config(SQLite::Database& db, const NetworkConfig& config,
                                                     KeptSecrets kept);

}  // namespace brix::network
