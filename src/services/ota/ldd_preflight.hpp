// Whether a new server binary finds its shared libraries on this device, asked of `ldd` before
// anything is applied.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brix::ota {

// The library names of the "=> not found" lines, in order.
std::vector<std::string> ldd_missing_libraries(std::string_view ldd_output);

// Success when nothing is missing, or when ldd cannot be run (then a warning is logged), else
// "new binary links against missing system libraries: a, b".
std::expected<void, std::string> ldd_preflight(const std::filesystem::path& binary, std::chrono::milliseconds limit);

}  // namespace brix::ota
