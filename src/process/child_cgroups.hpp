// Ending a helper's whole tree. A helper reached through sudo runs as root, which the server may
// not signal, and any child may leave its process group with setsid. Under systemd with
// Delegate=yes the service owns its cgroup: the server moves itself into a leaf of its own
// ("server") and gives every child a cgroup beside it ("child-N"), and killing that cgroup
// (cgroup.kill) ends every process in it whatever its uid or session. Without a delegated cgroup
// v2 (a local run, a test) children are ended through their process group only; the log says so
// once. Set up once at start-up; after that any thread may make cgroups.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace brix::process {

// One child's cgroup: made before the fork, joined by the child before exec, removed when the
// child is done with (once killed, as soon as cgroup.events says it is empty, 500 ms at most).
// Move-only.
class ChildCgroup {
public:
    ChildCgroup(platform::UniqueFd parent, std::string name, platform::UniqueFd procs, platform::UniqueFd kill,
                platform::UniqueFd events);
    ChildCgroup(ChildCgroup&&) noexcept = default;
    ChildCgroup& operator=(ChildCgroup&&) noexcept = default;
    ~ChildCgroup();

    // The child writes "0" here (async-signal-safe: one write) to move itself in.
    int procs_fd() const { return procs_.get(); }
    // Ends every process in the cgroup.
    void kill();

private:
    platform::UniqueFd parent_;
    std::string name_;
    platform::UniqueFd procs_;
    platform::UniqueFd kill_;
    platform::UniqueFd events_;
    bool killed_ = false;
};

class ChildCgroups {
public:
    // Finds the process's own cgroup v2 (from /proc/self/cgroup and the cgroup2 mount in
    // /proc/self/mountinfo, wherever it is mounted) and, when the service owns it, moves the
    // process into its leaf. proc is /proc, or a test's tree standing for it.
    static void set_up(const std::filesystem::path& proc = "/proc");

    // A cgroup for the next child; nothing when there is no delegated cgroup (or making one
    // failed), and the child is then ended through its process group.
    static std::optional<ChildCgroup> make();

    // The delegated cgroup found by set_up, as "<mount>/<path>"; empty when there is none.
    static std::filesystem::path delegated(const std::filesystem::path& proc);
};

}  // namespace brix::process
