// The name of the board the server runs on: the device tree's model on ARM boards, else what
// the DMI texts of an x86 board say once the firmware's placeholder texts are dropped.
// Stateless; every call rereads the files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::device {

// False for a blank text and for the placeholders firmwares leave ("To be filled by O.E.M.").
bool is_meaningful_identity(std::string_view text);

// The file's text without NULs at its end, trimmed, when it is meaningful.
std::optional<std::string> read_identity_text(const std::filesystem::path& path);

// "Raspberry Pi 5 Model B Rev 1.0", "Intel(R) Client Systems NUC11TNHi5", or empty when
// nothing names the board.
std::string board_identity(const Paths& paths);

}  // namespace brix::device
