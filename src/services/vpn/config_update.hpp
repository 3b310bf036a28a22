// Saving the VPN configuration an administrator sends and bringing the overlay in line with it
// at once: the stored key is kept, replaced or scrubbed, the saved record is applied, and a
// failed apply is told apart by kind. Blocking (an apply takes minutes at most for ZeroTier);
// any thread. Throws AppError::database when the row cannot be read or written.
#pragma once

#include <expected>
#include <string>

#include "services/vpn/vpn_config.hpp"

namespace brix {
class Database;
namespace app_log {
class AppLogger;
}
}  // namespace brix

namespace brix::vpn {

class VpnApplier;

// Why the configuration is not in force. Every kind but kNotInstalled leaves the record saved.
enum class UpdateFailureKind {
    kPending,       // ZeroTier could not come up yet; the reconciler tries again
    kNotInstalled,  // the type's helper is missing from the image; nothing was stored or run
    kRefused,       // the enrolment was refused: the key
    kTimedOut,      // a step ran past its limit
    kFailed,        // anything else
};

struct UpdateFailure {
    UpdateFailureKind kind;
    std::string text;  // the apply's failure text, or the not-installed text; never holds the key
};

// The stored record, key included.
VpnConfig stored_config(Database& database);

// The configuration is normalised and has passed vpn_config_error.
std::expected<void, UpdateFailure> update_config(VpnConfig config, Database& database, app_log::AppLogger& app_log,
                                                 VpnApplier& applier);

}  // namespace brix::vpn
