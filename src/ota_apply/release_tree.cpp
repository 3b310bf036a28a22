/*
 * Keeps releases as directories under releases/ and marks two of them with the symbolic links
 * `current` and `confirmed`. install() builds a release under a hidden partial name and renames it
 * only when it is complete and synced, without touching either link. switch_current() then starts
 * a trial by moving one link, and confirm() ends it by bringing the other to the same release.
 * prune() deletes what neither link names, so it must not run while another release is still
 * wanted.
 */
#include "ota_apply/release_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/file_write.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

std::unexpected<std::string> sync_failed(const fs::path& dir, std::error_code error) {
    return std::unexpected(fmt::format("sync {}: {}", dir.string(), error.message()));
}

// A new file at `to` with from's bytes, on disk before the call returns.
std::expected<void, std::string> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return std::unexpected(fmt::format("open {}: {}", from.string(), errno_text()));
    // O_EXCL demands a new file: an existing name, even a dangling link, is an error and is not
    // overwritten.
    const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return std::unexpected(fmt::format("create {}: {}", to.string(), errno_text()));
    if (auto copied = platform::copy_all(in.get(), out.get()); !copied)
        return std::unexpected(fmt::format("copy {}: {}", from.string(), copied.error().message()));
    // The mode asked for, whatever the umask took away.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        return std::unexpected(fmt::format("write {}: {}", to.string(), errno_text()));
    return {};
}

// A directory tree of regular files (what an unpacked bundle holds), every directory synced.
std::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
    // The target must not exist yet, at any level of the tree; install() ensures this by starting
    // from an empty partial directory.
    if (::mkdir(to.c_str(), 0755) != 0) return std::unexpected(fmt::format("mkdir {}: {}", to.string(), errno_text()));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const auto target = to / entry.path().filename();
        // The entry itself is examined, not what it points to, so symbolic links and special files
        // fall to the last case below and are left out without an error.
        const auto kind = entry.symlink_status(ec).type();
        auto copied = kind == fs::file_type::directory ? copy_tree(entry.path(), target)
                      : kind == fs::file_type::regular ? copy_file(entry.path(), target, 0644)
                                                       : std::expected<void, std::string>();
        if (!copied) return copied;
    }
    if (ec) return std::unexpected(fmt::format("read {}: {}", from.string(), ec.message()));
    if (auto synced = platform::sync_directory(to); !synced) return sync_failed(to, synced.error());
    return {};
}

}  // namespace

// Reads only the link's text, so a result does not prove that the release directory exists.
std::optional<fs::path> ReleaseTree::named_by(std::string_view link) const {
    std::error_code ec;
    const auto target = fs::read_symlink(state_dir_ / link, ec);
    if (ec) return std::nullopt;
    // A relative target such as releases/1.4.0 is joined to the state directory, while an absolute
    // one replaces it. Normalising removes any ".." so that the result can be compared, as text,
    // with paths built from state_dir_; that match needs state_dir_ itself in normal form.
    return (state_dir_ / target).lexically_normal();
}

// Both links must be readable: without a `confirmed` link there is nothing to differ from, and the
// answer is false.
bool ReleaseTree::on_trial() const {
    const auto running = current();
    const auto proven = confirmed();
    return running && proven && *running != *proven;
}

std::string ReleaseTree::version_of(const fs::path& release) {
    return std::string(text::trim(read_text_prefix(release / "version", 256).value_or("")));
}

void ReleaseTree::step(std::string_view name) const {
    if (before_step) before_step(name);
}

std::expected<fs::path, std::string> ReleaseTree::install(const std::string& version, const fs::path& unpacked) const {
    const auto releases = state_dir_ / "releases";
    // Lies in releases/ itself so that the final rename stays within one directory. A partial left
    // by an interrupted run is cleared by the next install of that version, or by prune().
    const auto partial = releases / ("." + version + ".partial");
    const auto release = releases / version;
    // A release that either link names is not replaced, since the steps below delete any directory
    // already at that path.
    if (release == current() || release == confirmed())
        return std::unexpected(fmt::format("release {} is installed already", version));
    std::error_code ec;
    fs::create_directories(releases, ec);
    fs::remove_all(partial, ec);
    if (::mkdir(partial.c_str(), 0755) != 0)
        return std::unexpected(fmt::format("mkdir {}: {}", partial.string(), errno_text()));

    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        const auto name = entry.path().filename().string();
        // Only the server binary and shared libraries are taken from the top level.
        // is_regular_file() follows links but copy_file() does not, so a linked library ends the
        // install with an error.
        if (!entry.is_regular_file(ec) || (name != "brix-server" && !name.ends_with(".so"))) continue;
        if (auto copied = copy_file(entry.path(), partial / name, 0755); !copied)
            return std::unexpected(copied.error());
    }
    if (ec) return std::unexpected(fmt::format("read {}: {}", unpacked.string(), ec.message()));
    if (!fs::exists(partial / "brix-server")) return std::unexpected("bundle holds no brix-server");
    const auto running = current();
    // The bundle's own web directory comes first, then the running release's. The latter is
    // copied, not linked, so the new release stays whole once the old one is pruned.
    const auto web = fs::is_directory(unpacked / "web")              ? std::optional(unpacked / "web")
                     : running && fs::is_directory(*running / "web") ? std::optional(*running / "web")
                                                                     : std::nullopt;
    if (web) {
        if (auto copied = copy_tree(*web, partial / "web"); !copied) return std::unexpected(copied.error());
    }
    if (auto written = platform::write_file(partial / "version", version + "\n", {.exclusive = true, .sync = true});
        !written)
        return std::unexpected(
            fmt::format("write {}: {}", (partial / "version").string(), written.error().error.message()));
    // The files were synced one by one; this puts their names on disk too, before the directory
    // gets its final name.
    if (auto synced = platform::sync_directory(partial); !synced) return sync_failed(partial, synced.error());
    step("copied");

    // A directory here is a leftover of the same version that neither link names. It has to go
    // first because rename() cannot replace a directory that is not empty.
    fs::remove_all(release, ec);
    if (::rename(partial.c_str(), release.c_str()) != 0)
        return std::unexpected(fmt::format("rename {} to {}: {}", partial.string(), release.string(), errno_text()));
    // Makes the new name durable before the caller can point `current` at it.
    if (auto synced = platform::sync_directory(releases); !synced) return sync_failed(releases, synced.error());
    return release;
}

// An existing symbolic link cannot be retargeted, so a new one is made beside it, for example
// .current.new, and renamed over it. A reader sees the old release or the new one, but never a
// missing link.
std::expected<void, std::string> ReleaseTree::point(std::string_view link, const fs::path& release) const {
    const auto target = state_dir_ / link;
    const auto fresh = state_dir_ / fmt::format(".{}.new", link);
    ::unlink(fresh.c_str());
    // The stored target is relative, releases/1.4.0 and not the full path, so the link still holds
    // if the state directory is reached by another path.
    if (::symlink(release.lexically_relative(state_dir_).c_str(), fresh.c_str()) != 0)
        return std::unexpected(fmt::format("link {}: {}", fresh.string(), errno_text()));
    step("linked");
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        // The text is built before the unlink, which may change errno.
        const auto error = fmt::format("rename {} to {}: {}", fresh.string(), target.string(), errno_text());
        ::unlink(fresh.c_str());
        return std::unexpected(error);
    }
    step("renamed");
    // The link has already moved here, so an error means that the move may not be on disk, not
    // that the old release is still named.
    if (auto synced = platform::sync_directory(state_dir_); !synced) return sync_failed(state_dir_, synced.error());
    return {};
}

std::expected<void, std::string> ReleaseTree::switch_current(const fs::path& release) const {
    // `confirmed` keeps naming the release before, and that difference is what on_trial() reports.
    return point("current", release);
}

// Takes whatever `current` names at this moment, so it has to run before anything switches that
// link again.
std::expected<void, std::string> ReleaseTree::confirm() const {
    const auto running = current();
    if (!running) return std::unexpected(fmt::format("{} names no release", (state_dir_ / "current").string()));
    return point("confirmed", *running);
}

void ReleaseTree::remove_release(const fs::path& release) const {
    // Never the package's own files, nor anything outside releases/.
    if (release.parent_path() != state_dir_ / "releases") return;
    std::error_code ec;
    fs::remove_all(release, ec);
}

void ReleaseTree::prune() const {
    const auto running = current();
    const auto proven = confirmed();
    std::error_code ec;
    // Hidden partial directories are entries like any other and go as well. If releases/ cannot be
    // opened, the loop has nothing to visit.
    for (const auto& entry : fs::directory_iterator(state_dir_ / "releases", ec)) {
        if (entry.path() != running && entry.path() != proven) remove_release(entry.path());
    }
}

}  // namespace brix::ota_apply
