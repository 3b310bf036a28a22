/*
 * Applies the update named as pending: it takes a private copy of the staged files, has the
 * installed binary verify that copy, unpacks it, installs it as a release, runs the new server's
 * self-check and only then switches to it. Each failure is blamed either on the device or on the
 * release, and that blame decides at the end whether the staged files are kept. The pending
 * request is consumed before the work begins, and the work directory is removed whether the apply
 * succeeds or fails.
 */
#include "ota_apply/apply_pending.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "ota_apply/release_schema.hpp"
#include "ota_apply/release_tree.hpp"
#include "ota_apply/self_check.hpp"
#include "ota_apply/staging_dir.hpp"
#include "ota_apply/trial.hpp"
#include "platform/text_file.hpp"
#include "process/run_with_timeout.hpp"
#include "services/ota/acceptance.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/unpack_bundle.hpp"
#include "text/helper_output.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;

// The installed binary's check reads two small files and hashes the bundle.
constexpr std::chrono::seconds kVerifyLimit{120};

// What the steps of one apply share. It holds references to the setup, the staging directory and
// the version, so it must not outlive them.
struct Attempt {
    const ApplySetup& setup;
    const StagingDir& staging;
    const std::string& version;
    fs::path work;

    // Leaves refuse_release false, so the staged version stays in place after the failure.
    std::unexpected<ApplyFailure> device_fault(std::string reason) const {
        return std::unexpected(ApplyFailure{version, std::move(reason), false});
    }
    // Sets refuse_release, which makes apply_pending_update delete the staged version.
    std::unexpected<ApplyFailure> release_fault(std::string reason) const {
        return std::unexpected(ApplyFailure{version, std::move(reason), true});
    }
    // Whoever the failure's maker blamed.
    std::unexpected<ApplyFailure> fault(const ota::UpdateFailure& failure) const {
        return failure.release_fault() ? release_fault(failure.text) : device_fault(failure.text);
    }
};

// root's copy of the staged files, checked by the installed binary as an operator would check it.
std::expected<ota::ManifestClaims, ApplyFailure> checked_copy(const Attempt& attempt) {
    const auto& settings = attempt.setup.settings;
    // Every later step reads these copies and not the staged files, so what was verified is also
    // what gets unpacked. Each copy has its own size limit.
    for (const auto& [name, limit] : {std::pair{"manifest.json", std::uint64_t{ota::kMaxManifestBytes}},
                                      std::pair{"bundle.tar.xz", settings.max_bundle_bytes}}) {
        if (auto copied = attempt.staging.copy_out(attempt.version, name, attempt.work / name, limit); !copied)
            return attempt.device_fault(copied.error());
    }
    const auto verified =
        services::run_with_timeout(services::Command{.program = settings.installed_binary.string(),
                                                     .args = {"--ota-verify-staging", attempt.work.string()},
                                                     .env = std::nullopt,
                                                     .stdin_mode = services::Command::Stdin::kNull},
                                   kVerifyLimit);
    if (!verified)
        return attempt.device_fault(
            fmt::format("{} --ota-verify-staging: {}", settings.installed_binary.string(), verified.error().message));
    // The server checked these files before it named them in PENDING, with the same binary: what
    // no longer verifies was changed under the apply (its user, the card), not published so.
    if (!verified->status.success())
        return attempt.device_fault("the staged update changed after the server checked it: " +
                                    text::helper_error_text(verified->stderr_bytes));
    // Parsed only after the installed binary has accepted the copy.
    const auto envelope =
        ota::parse_envelope(read_text_prefix(attempt.work / "manifest.json", ota::kMaxManifestBytes).value_or(""));
    if (!envelope) return attempt.release_fault("manifest parse: " + envelope.error());
    return envelope->claims;
}

// Runs the steps in an order where nothing outside the work directory changes until the manifest
// is accepted and the bundle unpacked. Once the release is installed, each failure up to the
// switch removes it again.
std::expected<std::string, ApplyFailure> apply_from(const Attempt& attempt) {
    const auto& settings = attempt.setup.settings;
    const auto claims = checked_copy(attempt);
    if (!claims) return std::unexpected(claims.error());
    const auto accepted = ota::accept_manifest(*claims, settings.variant, settings.current_version);
    if (!accepted) return attempt.release_fault(accepted.error());
    if (*accepted == ota::Acceptance::kNotNewer)
        return attempt.release_fault(
            fmt::format("version {} is not newer than the device's {}", claims->version, settings.current_version));

    const auto unpacked = attempt.work / "files";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return attempt.device_fault(fmt::format("mkdir {}: {}", unpacked.string(), errno_text()));
    if (auto done = ota::unpack_bundle(attempt.work / "bundle.tar.xz", unpacked, settings.max_bundle_bytes); !done)
        return attempt.fault(done.error());
    if (!fs::is_regular_file(unpacked / "brix-server")) return attempt.release_fault("bundle holds no brix-server");

    const ReleaseTree tree(attempt.setup.state_dir);
    tree.prune();
    const auto release = tree.install(claims->version, unpacked);
    if (!release) return attempt.device_fault(release.error());
    // Checks the new server at its installed place, before the switch, so a release that fails
    // here never becomes the current one.
    const auto checked = run_self_check(*release / "brix-server", attempt.setup.service_user);
    if (!checked) {
        tree.remove_release(*release);
        return attempt.fault(checked.error());
    }
    // Before the switch: a later trial that fails comes back to this release and reads it.
    if (checked->schema) {
        if (auto recorded = record_release_schema(*release, *checked->schema); !recorded) {
            tree.remove_release(*release);
            return attempt.device_fault(recorded.error());
        }
    }
    // A trial record left by an earlier try of this version counts nothing for this one.
    end_trial(attempt.setup.state_dir);
    if (auto switched = tree.switch_current(*release); !switched) {
        tree.remove_release(*release);
        return attempt.device_fault(switched.error());
    }
    // Comes after the switch has succeeded, so a failed switch returns without reaching it.
    forget_earlier_starts(attempt.setup);
    return claims->version;
}

}  // namespace

// Returns the version switched to, or the failure. The failure's version is empty when the staging
// directory could not be opened or the pending version could not be read.
std::expected<std::string, ApplyFailure> apply_pending_update(const ApplySetup& setup) {
    const auto staging = StagingDir::open(setup);
    if (!staging) return std::unexpected(ApplyFailure{"", staging.error()});
    const auto version = staging->pending_version();
    // Removed before the version is even looked at, so a request that is unreadable, fails or is
    // interrupted is not picked up again by the next run.
    staging->remove_pending();
    if (!version) return std::unexpected(ApplyFailure{"", version.error()});

    const auto work_root = setup.state_dir / "work";
    std::error_code ec;
    fs::create_directories(work_root, ec);
    // create_directories accepts a directory that already exists, whatever its mode, so the mode
    // is set separately each time.
    if (ec || ::chmod(work_root.c_str(), 0700) != 0)
        return std::unexpected(
            ApplyFailure{*version, fmt::format("mkdir {}: {}", work_root.string(), ec ? ec.message() : errno_text())});
    const Attempt attempt{setup, *staging, *version, work_root / *version};
    // Leftovers of an interrupted try of the same version would make the mkdir below fail. An
    // error here is not checked, because that mkdir then reports it.
    fs::remove_all(attempt.work, ec);
    auto applied = ::mkdir(attempt.work.c_str(), 0700) == 0
                       ? apply_from(attempt)
                       : attempt.device_fault(fmt::format("mkdir {}: {}", attempt.work.string(), errno_text()));
    fs::remove_all(attempt.work, ec);

    // Other committed versions are dropped whether or not this apply succeeded.
    for (const auto& earlier : staging->committed_versions()) {
        if (earlier != *version) staging->remove_version(earlier);
    }
    // There are three outcomes: success writes the commit, a release fault deletes the staged
    // version, and a device fault such as a failed mkdir leaves it staged without a commit.
    if (applied) {
        staging->write_commit(*version);
    } else if (applied.error().refuse_release) {
        staging->remove_version(*version);
    }
    return applied;
}

}  // namespace brix::ota_apply
