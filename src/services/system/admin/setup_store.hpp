// The database part of the setup checklist: the VPN row and the onboarding flag. Any thread;
// blocking (takes the shared connection for its two reads).
#pragma once

#include <optional>
#include <string>

#include "db/database.hpp"

namespace brix::system {

struct SetupSnapshot {
    std::optional<std::string> zerotier_network_id;  // as stored, not trimmed
    bool network_id_set = false;                     // present and not empty
    bool vpn_enabled = false;
    bool onboarding_complete = false;
};

// A read that fails is a process-log warning and leaves its fields at their defaults.
SetupSnapshot setup_snapshot(Database& database);

}  // namespace brix::system
