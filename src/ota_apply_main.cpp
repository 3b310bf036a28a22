// zub-ota-apply: what zub-ota-apply.service runs, as root, when the server has staged an update
// (services/ota/apply_pending.hpp). Its one line of output goes to the unit's journal, which the
// server reads back when the unit fails.
#include <cstdio>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "services/ota/apply_pending.hpp"
#include "services/ota/ota_settings.hpp"

int main() {
    const auto paths = brix::Paths::from_env();
    const auto settings = brix::ota::OtaSettings::from_env(paths);
    const auto applied = brix::ota::apply_pending_update(settings, paths.at("/var/lib/zub-ota-apply"));
    if (!applied) {
        fmt::print(stderr, "zub-ota-apply: nothing applied: {}\n", applied.error());
        return 1;
    }
    fmt::print("zub-ota-apply: applied {}\n", *applied);
    return 0;
}
