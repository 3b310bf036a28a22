// The board model the device tree names ("Raspberry Pi 5 Model B Rev 1.0"), which decides the
// hardware encoder and the number of camera ports.
#pragma once

#include <string>

#include "platform/paths.hpp"

namespace brix::device {

// The model text without the device tree's NULs and surrounding white space; empty when the
// file cannot be read.
std::string board_model(const Paths& paths);

}  // namespace brix::device
