// Whether the storage of the data directory is what failed a start: its file system read-only,
// full, or failing a small synced write. A start that fails so exits with the device-fault status
// (panic/fatal_error.hpp), which the update trial counts as the device's fault, never the
// release's. Blocking (a df run and a synced write); start-up only.
#pragma once

#include <filesystem>
#include <optional>

#include "services/ota/update_failure.hpp"

namespace brix::startup {

// Nothing when the storage answers as it should.
std::optional<ota::FaultKind> storage_fault(const std::filesystem::path& data_dir);

}  // namespace brix::startup
