#include "ota_apply/confirm_release.hpp"

#include <fmt/format.h>

#include "ota_apply/release_tree.hpp"
#include "ota_apply/staging_dir.hpp"
#include "services/ota/database_copy.hpp"

namespace brix::ota_apply {

void confirm_running_release(const ApplySetup& setup) {
    const ReleaseTree tree(setup.state_dir);
    if (!tree.on_trial()) return;
    const auto version = ReleaseTree::version_of(*tree.current());
    if (auto confirmed = tree.confirm(); !confirmed) {
        fmt::print(stderr, "zub-ota-apply: could not confirm {}: {}\n", version, confirmed.error());
        return;
    }
    tree.prune();
    if (auto dropped = ota::drop_database_copy(ota::DatabaseCopyPlace(setup.db_path)); !dropped)
        fmt::print(stderr, "zub-ota-apply: could not drop the database copy: {}\n", dropped.error());
    if (const auto staging = StagingDir::open(setup.settings.updates_dir / "staging"))
        for (const auto& applied : staging->committed_versions()) staging->remove_version(applied);
    fmt::print("zub-ota-apply: {} confirmed\n", version);
}

}  // namespace brix::ota_apply
