// The limit every network helper run (zub-wifi, zub-netshape) shares.
#pragma once

#include <chrono>

namespace brix::network {

// No helper run may hold a pool thread longer than this.
inline constexpr std::chrono::seconds kHelperTimeLimit{120};

}  // namespace brix::network
