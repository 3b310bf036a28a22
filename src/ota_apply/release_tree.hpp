// The server's installed releases. A release is one directory holding brix-server, its modules,
// the web interface when it brings one (web/) and its version (a file `version`): the package's
// own (the factory release) or one an update installed, <state>/releases/<version>. Two links in
// the state directory name releases:
//
//   current    the release that runs: /usr/local/bin/brix-server and /etc/zub/version are links
//              through it, so binary, modules, web interface and version change in one rename
//   confirmed  the last release that proved itself; while current names another one, that one
//              is on trial, and a failure brings confirmed back
//
// Each change is a new link renamed over the old, with the directory synced: a power cut at any
// instant leaves the old link or the new one. A release directory is written under a temporary
// name, synced and renamed into place, so a release that a link names is always whole.
// Single thread (the apply program's); the units serialise the programs that use it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brix::ota_apply {

class ReleaseTree {
public:
    explicit ReleaseTree(std::filesystem::path state_dir) : state_dir_(std::move(state_dir)) {}

    // The release a link names (made absolute); nothing when the link is missing.
    std::optional<std::filesystem::path> current() const { return named_by("current"); }
    std::optional<std::filesystem::path> confirmed() const { return named_by("confirmed"); }
    bool on_trial() const;
    // The release's version file, trimmed ("" when unreadable).
    static std::string version_of(const std::filesystem::path& release);

    // releases/<version> made from an unpacked bundle: brix-server, every top-level *.so and
    // web/; without web/ in the bundle, the current release's web/ is copied, so the interface
    // the device serves stays. A leftover directory of that name (a cut apply) is replaced.
    std::expected<std::filesystem::path, std::string> install(const std::string& version,
                                                              const std::filesystem::path& unpacked) const;

    std::expected<void, std::string> switch_current(const std::filesystem::path& release) const;
    // confirmed := current.
    std::expected<void, std::string> confirm() const;
    // Removes every release under releases/ that neither link names, and half-written ones.
    void prune() const;
    void remove_release(const std::filesystem::path& release) const;

    // A test's fault, run between the steps of an install or a switch (with the step's name);
    // an exception from it stops the change there, as a power cut would.
    std::function<void(std::string_view step)> before_step{};

private:
    std::optional<std::filesystem::path> named_by(std::string_view link) const;
    std::expected<void, std::string> point(std::string_view link, const std::filesystem::path& release) const;
    void step(std::string_view name) const;

    std::filesystem::path state_dir_;
};

}  // namespace brix::ota_apply
