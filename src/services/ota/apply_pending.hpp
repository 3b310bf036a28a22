// The privileged half of an update, run as root by zub-ota-apply.service (the zub-ota-apply
// program) once the server has staged it and written PENDING. The staging directory belongs to
// the server's user, so nothing in it is trusted: only its manifest.json and bundle.tar.xz are
// copied into root's own directory, checked there by the installed binary
// (`brix-server --ota-verify-staging`) and against the device's version and variant, and the
// bundle is unpacked there again. Only then are the new binary and modules renamed into place,
// the ones they replace kept beside them as <name>.previous for a manual rollback, the device
// version written and COMMIT left in the staging directory. Any failure leaves the running files
// as they were. Single-threaded; one run per process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "services/ota/ota_settings.hpp"

namespace brix::ota {

// The version applied, or the reason nothing was. work_root is root's own directory for the
// copies (made 0700; emptied after each run).
std::expected<std::string, std::string> apply_pending_update(const OtaSettings& settings,
                                                             const std::filesystem::path& work_root);

}  // namespace brix::ota
