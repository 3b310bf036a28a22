// Which image the device runs, as its build scripts leave it in /etc/zub: read again on every
// call, since an update rewrites the files while the server runs. Stateless; any thread.
#pragma once

#include <string>

#include "platform/paths.hpp"

namespace brix::system {

// /etc/zub/version trimmed; empty when it cannot be read as text.
std::string image_build(const Paths& paths);

// /etc/zub/variant trimmed (a blank file gives ""); "standard" when it cannot be read as text.
std::string image_variant(const Paths& paths);

}  // namespace brix::system
