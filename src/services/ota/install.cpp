#include "services/ota/install.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crypto/sha256_stream.hpp"
#include "device/free_bytes.hpp"
#include "device/space_floors.hpp"
#include "error/errno_text.hpp"
#include "platform/file_write.hpp"
#include "platform/unique_fd.hpp"
#include "services/ota/apply_state.hpp"
#include "services/ota/boot_grace.hpp"
#include "services/ota/bundle_digest.hpp"
#include "services/ota/free_space.hpp"
#include "services/ota/ldd_preflight.hpp"
#include "services/ota/ota_log.hpp"
#include "services/ota/update_transfer.hpp"
#include "services/telemetry/vehicle_state.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// Where a bundle lands while it downloads, before its digest is known.
constexpr std::string_view kDownloadName = "bundle.tar.xz.download";

struct Download {
    std::uint64_t size = 0;
    Sha256 digest{};
};

std::unexpected<UpdateFailure> device_fault(int error, std::string text) {
    return std::unexpected(UpdateFailure{device_fault_of(error), std::move(text)});
}

std::unexpected<UpdateFailure> release_fault(std::string text) {
    return std::unexpected(UpdateFailure{FaultKind::kRelease, std::move(text)});
}

// The bundle streamed into the file and hashed on the way; the file is removed on any failure.
// The download leaves its floor free for the writers after it (the staging, the unpack, the
// trial's database copy, the database), asked before every piece it writes.
// A download that fails is the link's or the device's fault, never the release's.
std::expected<Download, UpdateFailure> download_bundle(const std::string& url, const fs::path& file,
                                                       const OtaSettings& settings, std::chrono::seconds limit) {
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return device_fault(errno, fmt::format("write bundle download {}: {}", file.string(), errno_text()));
    Download download;
    crypto::Sha256Stream digest;
    const auto transfer = update_transfer();
    if (!transfer) return std::unexpected(UpdateFailure{FaultKind::kIo, transfer.error()});
    // What ended a download its sink did not stop: the link, whose failures all count as a time-out.
    auto stopped_by = FaultKind::kTimeout;
    auto fetched = (*transfer)->get_streamed(
        url, limit, settings.max_bundle_bytes, [&](std::string_view piece) -> std::expected<void, std::string> {
            const auto free = device::free_bytes(fd.get());
            if (free && !device::leaves_floor(device::SpaceWriter::kUpdateDownload, *free, piece.size())) {
                stopped_by = FaultKind::kNoSpace;
                return std::unexpected(
                    fmt::format("the update download stopped after {} bytes: {} bytes are free, of which {} stay free",
                                download.size, *free, device::space_floor(device::SpaceWriter::kUpdateDownload)));
            }
            digest.update(piece);
            download.size += piece.size();
            auto written = platform::write_all(fd.get(), piece);
            if (!written) {
                stopped_by = device_fault_of(written.error().value());
                return std::unexpected(
                    fmt::format("write bundle download {}: {}", file.string(), written.error().message()));
            }
            return {};
        });
    if (!fetched) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return std::unexpected(UpdateFailure{stopped_by, fetched.error()});
    }
    download.digest = digest.finish();
    return download;
}

std::uint64_t saturating_triple(std::uint64_t size) {
    return size > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : size * 3;
}

// Unpacks the staged bundle and checks what it holds. A binary that lacks libraries of this
// device is not for this device: the operator installs them and retries the version.
std::expected<void, UpdateFailure> unpack_and_check(const fs::path& staging, const OtaSettings& settings,
                                                    const InstallLimits& limits) {
    const auto transfer = update_transfer();
    if (!transfer) return std::unexpected(UpdateFailure{FaultKind::kIo, transfer.error()});
    if (auto unpacked = (*transfer)->unpack(staging / "bundle.tar.xz", staging, settings.max_bundle_bytes); !unpacked)
        return unpacked;
    const auto binary = staging / "brix-server";
    std::error_code ec;
    if (!fs::exists(binary, ec)) return release_fault(fmt::format("bundle missing brix-server at {}", binary.string()));
    if (auto preflight = ldd_preflight(binary, limits.apply.helper); !preflight) {
        return release_fault(
            fmt::format("refusing to apply bundle: {} — install the missing system package(s) on the "
                        "device, then retry the OTA. Old binary remains live + functional.",
                        preflight.error()));
    }
    return {};
}

// Everything after the bundle is staged: unpack, preflight, PENDING, apply, post-install,
// COMMIT, restart.
std::expected<void, UpdateFailure> apply_staged(const fs::path& staging, const OtaSettings& settings,
                                                const ManifestClaims& claims, const InstallLimits& limits) {
    const auto& log = ota_log();
    // A bundle refused here leaves nothing behind: its partial files would only take space.
    if (auto checked = unpack_and_check(staging, settings, limits); !checked) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return checked;
    }
    std::error_code ec;
    const auto pending = settings.updates_dir / "staging" / "PENDING";
    if (auto written = platform::write_file(pending, staging.string() + "\n", {.replace_through = "PENDING.new"});
        !written) {
        const int error = written.error().error.value();
        if (written.error().at_rename())
            return device_fault(error,
                                fmt::format("rename PENDING.new -> PENDING: {}", written.error().error.message()));
        return device_fault(error,
                            fmt::format("write PENDING.new {}: {}", (pending.parent_path() / "PENDING.new").string(),
                                        written.error().error.message()));
    }

    // The apply unit remembers a version it refused for the release's own fault.
    if (auto applied = run_apply_unit(settings.paths, claims.version, limits.apply); !applied) {
        const bool remembered = find_refused(read_refused_versions(settings.paths), claims.version).has_value();
        return std::unexpected(UpdateFailure{remembered ? FaultKind::kRelease : FaultKind::kIo, applied.error()});
    }

    const auto script = staging / "post-install.sh";
    if (fs::exists(script, ec)) {
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
        if (auto ran = run_with_deadline(script, limits.post_install); !ran) {
            log->error("ota: post-install.sh failed after swap; continuing with COMMIT + restart: {}", ran.error());
        } else {
            log->info("ota: post-install.sh completed");
        }
    }
    (void)platform::write_file(staging / "COMMIT", "");
    log->info("ota: applied {}; requesting systemd restart", claims.version);
    request_server_restart(settings.paths, limits.apply);
    return {};
}

}  // namespace

std::expected<InstallOutcome, UpdateFailure> install_update(const OtaSettings& settings,
                                                            const ManifestEnvelope& envelope,
                                                            const telemetry::ArmState& arm,
                                                            const InstallLimits& limits) {
    const auto& log = ota_log();
    const auto& claims = envelope.claims;
    if (const auto uptime = uptime_seconds(settings.uptime_file); uptime && *uptime < settings.boot_grace_secs) {
        log->info(
            "ota: deferring apply of {}: uptime {}s < boot grace {}s. Next poll after the window will apply "
            "normally; override with ZUB_OTA_BOOT_GRACE_SECS=0 if needed.",
            claims.version, *uptime, settings.boot_grace_secs);
        return InstallOutcome::kDeferredBootGrace;
    }
    if (arm.armed.load()) {
        log->info("ota: deferring apply of {}: vehicle armed. The next poll after disarming will apply normally.",
                  claims.version);
        return InstallOutcome::kDeferredArmed;
    }

    // The download lives in the updates directory, so the space check below also runs on a
    // device's first install, and a leftover from a crash is replaced here.
    std::error_code ec;
    fs::create_directories(settings.updates_dir, ec);
    if (ec)
        return device_fault(ec.value(),
                            fmt::format("mkdir updates {}: {}", settings.updates_dir.string(), ec.message()));
    const auto download_file = settings.updates_dir / kDownloadName;
    fs::remove(download_file, ec);

    auto download = download_bundle(claims.bundle_url, download_file, settings, limits.download);
    if (!download) return std::unexpected(download.error());
    // Until the bundle is renamed into staging, every failure removes the download.
    const auto discard = [&](FaultKind kind, std::string error) {
        std::error_code ignored;
        fs::remove(download_file, ignored);
        return std::unexpected(UpdateFailure{kind, std::move(error)});
    };
    // What arrived is not what was signed: a download cut or changed on the way, tried again.
    if (auto matches = verify_bundle_sha256(download->digest, claims.bundle_sha256); !matches)
        return discard(FaultKind::kIo, matches.error());
    const auto need = saturating_triple(download->size);
    // The staging leaves its floor free for the writers that come after it.
    const auto have = available_bytes(settings.updates_dir, limits.apply.helper);
    if (have && !device::leaves_floor(device::SpaceWriter::kUpdateStaging, *have, need)) {
        auto text = fmt::format("insufficient disk space at {}: need {} bytes (3× bundle), have {}",
                                settings.updates_dir.string(), need, *have);
        if (*have >= need)
            text += fmt::format(", of which {} stay free", device::space_floor(device::SpaceWriter::kUpdateStaging));
        return discard(FaultKind::kNoSpace, std::move(text));
    }

    const auto staging = settings.updates_dir / "staging" / claims.version;
    fs::create_directories(staging, ec);
    if (ec)
        return discard(device_fault_of(ec.value()),
                       fmt::format("mkdir staging {}: {}", staging.string(), ec.message()));
    fs::rename(download_file, staging / "bundle.tar.xz", ec);
    if (ec) return discard(device_fault_of(ec.value()), fmt::format("write staged bundle sidecar: {}", ec.message()));
    if (auto written = platform::write_file(staging / "manifest.json", staged_manifest_json(envelope)); !written)
        return device_fault(written.error().error.value(),
                            fmt::format("write staged manifest sidecar: {}", written.error().error.message()));
    if (auto applied = apply_staged(staging, settings, claims, limits); !applied)
        return std::unexpected(applied.error());
    return InstallOutcome::kApplied;
}

}  // namespace brix::ota
