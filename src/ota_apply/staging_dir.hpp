// The server's staging directory (<updates>/staging), as root sees it: every file in it belongs to
// the server's user, who may have put a link, a FIFO, a hard link to a root file or a sparse giant
// in any name, or a link in place of a directory on the way to it. So the directory is reached
// without following a link at any component and must belong to that user; every access goes
// through a descriptor of it, never follows a link, takes only regular files with one link and of
// a bounded size, checks that before reading a byte, reads no more than the size checked and
// refuses a file that changed meanwhile; error texts name the file and the fault, never what was
// read from it. Removals
// walk the tree by descriptor too, so a link swapped in mid-walk is only unlinked. Single
// thread (the apply program's).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ota_apply/apply_setup.hpp"
#include "platform/unique_fd.hpp"

namespace brix::ota_apply {

class StagingDir {
public:
    // Opens <updates>/staging of the setup, refusing a link at any component of the path and a
    // directory that does not belong to the service's user (the caller's, when the setup names none).
    static std::expected<StagingDir, std::string> open(const ApplySetup& setup);

    const std::filesystem::path& path() const { return path_; }

    // The staged version PENDING names: its text, trimmed, must be the path of a directory right
    // below this one (as the server writes it); the version is that directory's name.
    std::expected<std::string, std::string> pending_version() const;

    // Copies <version>/<name> into a new file `to` (0600), at most max_bytes, synced; a file that
    // changes while it is copied is refused, with no byte past its checked size written.
    std::expected<void, std::string> copy_out(const std::string& version, const std::string& name,
                                              const std::filesystem::path& to, std::uint64_t max_bytes) const;

    // <version>/COMMIT made anew (whatever had that name is unlinked first), owned like the
    // version's directory so the server may replace it.
    void write_commit(const std::string& version) const;

    void remove_pending() const;
    // The version's directory and everything in it.
    void remove_version(const std::string& version) const;
    // The versions whose directories hold COMMIT: applied, so nothing needs them any more.
    std::vector<std::string> committed_versions() const;

private:
    StagingDir(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::expected<platform::UniqueFd, std::string> open_version(const std::string& version) const;

    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

}  // namespace brix::ota_apply
