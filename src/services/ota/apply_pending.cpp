/*
 * Installs the update that the PENDING marker names. apply_pending_update finds the staging
 * directory and sets up a private work directory; apply_from then copies the manifest and bundle
 * there, has the installed binary verify the copy, applies the version rules, unpacks, swaps the
 * files in and records the new version. Everything after the copy works on the copy, so later
 * changes in staging do not reach what is installed. COMMIT is written last, once the files and
 * the version file are in place.
 */
#include "services/ota/apply_pending.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/file_write.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"
#include "process/run_with_timeout.hpp"
#include "services/ota/acceptance.hpp"
#include "services/ota/manifest.hpp"
#include "services/ota/unpack_bundle.hpp"
#include "text/strings.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// The installed binary's check reads two small files and hashes the bundle.
constexpr std::chrono::seconds kVerifyLimit{120};

// Call it before anything else can overwrite errno.
std::string errno_text() {
    return std::strerror(errno);
}

// The staging directory PENDING names: one ordinary name right below the staging root, so the
// server's user cannot point root at any other directory.
std::expected<fs::path, std::string> pending_staging_dir(const fs::path& staging_root) {
    const auto marker = staging_root / "PENDING";
    const auto text = read_text_prefix(marker, 4096);
    if (!text) return std::unexpected(fmt::format("read {}: no readable marker", marker.string()));
    // Trimming removes the line feed that may end the marker.
    const fs::path named(std::string(text::trim(*text)));
    const auto name = named.filename();
    // The test is on the text of the path. With the root /u/staging, /u/staging/7 passes and
    // /u/staging/a/b fails because its parent is /u/staging/a. /u/staging/ and /u/staging/.. do
    // have the right parent, so the empty name and the dot names are refused separately.
    if (named.parent_path() != staging_root || name.empty() || name == "." || name == "..")
        return std::unexpected(fmt::format("PENDING names {}, which is not a directory right below {}", named.string(),
                                           staging_root.string()));
    return named;
}

// Copies a regular file (never through a link) of at most max_bytes, and syncs the copy.
std::expected<void, std::string> copy_regular_file(const fs::path& from, const fs::path& to, std::uint64_t max_bytes) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return std::unexpected(fmt::format("open {}: {}", from.string(), errno_text()));
    struct stat info {};
    // Asked of the open descriptor, so the type and size belong to the very file that is copied,
    // even if the name is given to another file meanwhile.
    if (::fstat(in.get(), &info) != 0) return std::unexpected(fmt::format("stat {}: {}", from.string(), errno_text()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", from.string()));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(fmt::format("{} is larger than {} bytes", from.string(), max_bytes));
    // O_EXCL makes an existing target an error, so callers clear away leftovers beforehand.
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(fmt::format("create {}: {}", to.string(), errno_text()));
    // One sendfile call may copy less than asked, and Linux moves at most about 2 GiB at a time,
    // so a 5 GiB file needs at least three rounds. Bytes appended after the fstat are not copied.
    for (off_t left = info.st_size; left > 0;) {
        const ssize_t sent = ::sendfile(out.get(), in.get(), nullptr, static_cast<std::size_t>(left));
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return std::unexpected(fmt::format("copy {}: {}", from.string(), errno_text()));
        // Zero means end of file with bytes still owed; without this return the loop would never
        // end.
        if (sent == 0) return std::unexpected(fmt::format("copy {}: it shrank while being copied", from.string()));
        left -= sent;
    }
    // The data reaches the disk before install_files renames the copy, so after a power cut the
    // final name does not stand for unwritten contents.
    if (::fsync(out.get()) != 0) return std::unexpected(fmt::format("sync {}: {}", to.string(), errno_text()));
    return {};
}

// root's copy of the staged files, checked by the installed binary as an operator would check it.
std::expected<ManifestClaims, std::string> checked_copy(const fs::path& staging, const fs::path& copy,
                                                        const OtaSettings& settings) {
    for (const auto& [name, limit] : {std::pair{"manifest.json", std::uint64_t{kMaxManifestBytes}},
                                      std::pair{"bundle.tar.xz", settings.max_bundle_bytes}}) {
        if (auto copied = copy_regular_file(staging / name, copy / name, limit); !copied)
            return std::unexpected(copied.error());
    }
    // Given the copy and not the staging directory, so the files checked are the ones unpacked
    // later.
    const auto verified = services::run_with_timeout(services::Command{.program = settings.installed_binary.string(),
                                                                       .args = {"--ota-verify-staging", copy.string()},
                                                                       .env = std::nullopt,
                                                                       .stdin_mode = services::Command::Stdin::kNull},
                                                     kVerifyLimit);
    if (!verified)
        return std::unexpected(
            fmt::format("{} --ota-verify-staging: {}", settings.installed_binary.string(), verified.error().message));
    if (!verified->status.success())
        return std::unexpected(
            fmt::format("the staged update does not verify: {}", text::trim(verified->stderr_bytes)));
    // Read only after the check has passed. An unreadable file becomes an empty document and is
    // reported as a parse error.
    const auto document = read_text_prefix(copy / "manifest.json", kMaxManifestBytes);
    const auto envelope = parse_envelope(document.value_or(""));
    if (!envelope) return std::unexpected("manifest parse: " + envelope.error());
    return envelope->claims;
}

// The files an update replaces: the binary and the modules beside it.
std::expected<std::vector<std::string>, std::string> installable_files(const fs::path& unpacked) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        const auto name = entry.path().filename().string();
        // Other names in the bundle are ignored. is_regular_file follows links, so a link to a
        // regular file is listed here, and copy_regular_file then refuses it.
        if ((name == "brix-server" || name.ends_with(".so")) && entry.is_regular_file(ec)) names.push_back(name);
    }
    if (ec) return std::unexpected(fmt::format("read {}: {}", unpacked.string(), ec.message()));
    if (std::find(names.begin(), names.end(), "brix-server") == names.end())
        return std::unexpected("bundle holds no brix-server");
    return names;
}

// Every new file is copied beside its target first, so a failure there changes nothing; then
// each target is kept as <name>.previous and replaced by a rename.
std::expected<void, std::string> install_files(const fs::path& unpacked, const std::vector<std::string>& names,
                                               const fs::path& bin_dir) {
    // For brix-server this is .brix-server.new in bin_dir itself; being in the same directory, it
    // can be renamed over the target in one atomic step.
    const auto fresh = [&](const std::string& name) { return bin_dir / ("." + name + ".new"); };
    const auto discard = [&](std::string error) {
        std::error_code ignored;
        for (const auto& name : names) fs::remove(fresh(name), ignored);
        return std::unexpected(std::move(error));
    };
    for (const auto& name : names) {
        std::error_code ec;
        // A copy left by an interrupted run would make the O_EXCL create fail.
        fs::remove(fresh(name), ec);
        if (auto copied = copy_regular_file(unpacked / name, fresh(name), UINT64_MAX); !copied)
            return discard(copied.error());
        // copy_regular_file creates files with mode 0600, which could not be executed.
        if (::chmod(fresh(name).c_str(), 0755) != 0)
            return discard(fmt::format("chmod {}: {}", fresh(name).string(), errno_text()));
    }
    for (const auto& name : names) {
        const auto target = bin_dir / name;
        const auto previous = bin_dir / (name + ".previous");
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as an existing target.
        // On a first install there is nothing to keep.
        if (fs::exists(fs::symlink_status(target, ec))) {
            fs::remove(previous, ec);
            // A second hard link keeps the old file while the target name stays in place, so the
            // name is never missing. link fails if the new name exists, which is why the older
            // .previous is removed first.
            if (::link(target.c_str(), previous.c_str()) != 0)
                return discard(fmt::format("keep {} as {}: {}", target.string(), previous.string(), errno_text()));
        }
        // A process running the old binary is not disturbed: the rename changes the name, while
        // the old file lives on under .previous.
        fs::rename(fresh(name), target, ec);
        if (ec) return discard(fmt::format("install {}: {}", target.string(), ec.message()));
    }
    return {};
}

// COMMIT, owned like the staging directory it lies in, so the server can replace it later.
void write_commit(const fs::path& staging) {
    const UniqueFd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat owner {};
    // Returns without an error, as the update is already installed by this point.
    if (!dir || ::fstat(dir.get(), &owner) != 0) return;
    // Opened relative to the directory whose owner was just read, so both steps concern the same
    // directory. The file stays empty; its presence is the message.
    const UniqueFd commit(::openat(dir.get(), "COMMIT", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (commit) (void)::fchown(commit.get(), owner.st_uid, owner.st_gid);
}

std::expected<std::string, std::string> apply_from(const fs::path& staging, const fs::path& copy,
                                                   const OtaSettings& settings) {
    // Fails if the directory exists, so the work always starts from an empty one.
    if (::mkdir(copy.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("mkdir {}: {}", copy.string(), errno_text()));
    const auto claims = checked_copy(staging, copy, settings);
    if (!claims) return std::unexpected(claims.error());
    const auto accepted = accept_manifest(*claims, settings.variant, settings.current_version);
    if (!accepted) return std::unexpected(accepted.error());
    // Not newer is an ordinary outcome for accept_manifest, but here it is an error, since an
    // update was explicitly pending.
    if (*accepted == Acceptance::kNotNewer)
        return std::unexpected(
            fmt::format("version {} is not newer than the device's {}", claims->version, settings.current_version));

    // A directory of its own keeps unpacked files from colliding with the copied manifest and
    // bundle.
    const auto unpacked = copy / "files";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("mkdir {}: {}", unpacked.string(), errno_text()));
    if (auto done = unpack_bundle(copy / "bundle.tar.xz", unpacked, settings.max_bundle_bytes); !done)
        return std::unexpected(done.error());
    const auto names = installable_files(unpacked);
    if (!names) return std::unexpected(names.error());
    if (auto installed = install_files(unpacked, *names, settings.installed_binary.parent_path()); !installed)
        return std::unexpected(installed.error());
    // A power cut leaves the old version file or the new one, never an empty one.
    if (auto written =
            platform::write_file(settings.version_file, claims->version + "\n",
                                 {.replace_through = "." + settings.version_file.filename().string() + ".new"});
        !written)
        return std::unexpected(fmt::format("installed {}, but writing {} failed: {}", claims->version,
                                           settings.version_file.string(), written.error().error.message()));
    write_commit(staging);
    return claims->version;
}

}  // namespace

std::expected<std::string, std::string> apply_pending_update(const OtaSettings& settings, const fs::path& work_root) {
    const auto staging = pending_staging_dir(settings.updates_dir / "staging");
    if (!staging) return std::unexpected(staging.error());
    std::error_code ec;
    fs::create_directories(work_root, ec);
    // chmod also narrows a work root that already existed with wider permissions. The message uses
    // ec when the creation failed and errno when chmod did.
    if (ec || ::chmod(work_root.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("mkdir {}: {}", work_root.string(), ec ? ec.message() : errno_text()));
    const auto copy = work_root / staging->filename();
    // Removes what an interrupted run left. An error is not examined here; a directory that
    // remains makes the mkdir in apply_from fail.
    fs::remove_all(copy, ec);
    auto applied = apply_from(*staging, copy, settings);
    // Runs after success and failure alike, and its own error does not alter the result.
    fs::remove_all(copy, ec);
    return applied;
}

}  // namespace brix::ota
