// Whether the session secret is one an older package's installer wrote, and most likely wrote
// into an image. The unit's first-start step makes each device's own secret in /etc/zub/session.env;
// an older package's installer wrote it into /etc/zub/brix.env instead, which the step keeps, so an
// upgrade ends no session. On a running device that installer started the service at once, and
// the service's first start made the database minutes later at most. In an image the installer ran
// in the build's chroot, where nothing started: the database came at a device's first boot, long
// after (or, on a board whose clock starts behind, before), and every device flashed from the
// image holds the same secret.
#pragma once

#include <optional>
#include <string>

#include "db/database.hpp"
#include "platform/paths.hpp"

namespace brix::startup {

// The file the unit's first-start step writes.
inline constexpr std::string_view kDeviceSecretFile = "session.env";

// The warning for the journal when the secret came from an installer that did not start the
// service, with the command that makes a new one; nothing otherwise (the device's own secret, or
// no package's files at all, as in a local run).
std::optional<std::string> installer_secret_warning(const Paths& paths, Database& database);

}  // namespace brix::startup
