// The processor architecture the image declares, and what it allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::device {

// ZUB_ARCH when it holds text, else /etc/zub/arch; trimmed and lower-cased; nothing when neither
// says anything. Looked up again on every call.
std::optional<std::string> platform_arch(const Paths& paths);

// Whether a device of this architecture can have a CSI camera: every architecture but x86-64,
// and a device that declares none.
bool arch_supports_csi(std::string_view arch);

}  // namespace brix::device
