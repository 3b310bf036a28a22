// Listing a directory without exceptions, for the device trees (/sys, /dev, /boot) that the
// camera and serial code read and that may be missing or change while they are read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brix {

// The file names of the directory's entries in the order the system gives them; nothing when
// it cannot be opened. A read error ends the list early.
std::optional<std::vector<std::string>> directory_names(const std::filesystem::path& dir);

}  // namespace brix
