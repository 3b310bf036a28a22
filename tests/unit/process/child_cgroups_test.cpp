#include "process/child_cgroups.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "process/child_process.hpp"
#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix::process {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHybridMounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "41 32 0:38 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n";

// A /proc standing for the server's, whose cgroup v2 lies in a directory of the test's own.
struct CgroupTree {
    CgroupTree(std::string_view cgroup_line, std::string_view other_mounts = kHybridMounts) {
        proc.write("self/cgroup",
                   std::string("1:name=systemd:/system.slice/brix.service\n") + std::string(cgroup_line));
        proc.write("self/mountinfo", std::string(other_mounts) + "42 32 0:39 / " + mount.path().string() +
                                         " rw,relatime - cgroup2 cgroup2 rw\n");
        mount.write("system.slice/brix.service/cgroup.procs", "");
        mount.write("system.slice/brix.service/cgroup.kill", "");
    }
    fs::path service() const { return mount / "system.slice/brix.service"; }
    void mark_delegated() const {
        ASSERT_EQ(::setxattr(service().c_str(), ::geteuid() == 0 ? "trusted.delegate" : "user.delegate", "1", 1, 0), 0)
            << std::strerror(errno);
    }

    test::TempDir proc;
    test::TempDir mount;
};

TEST(ChildCgroups, TheServicesOwnCgroupIsFoundWhereverCgroup2IsMounted) {
    for (const auto other_mounts : {kHybridMounts, std::string_view()}) {
        const CgroupTree tree("0::/system.slice/brix.service\n", other_mounts);
        tree.mark_delegated();
        EXPECT_EQ(ChildCgroups::delegated(tree.proc.path()), tree.service());
    }
}

TEST(ChildCgroups, WithoutADelegatedCgroupChildrenFallBackToTheirProcessGroup) {
    // Root may write any cgroup, so only systemd's mark says the service was given its own.
    if (::geteuid() == 0) {
        const CgroupTree unmarked("0::/system.slice/brix.service\n");
        EXPECT_EQ(ChildCgroups::delegated(unmarked.proc.path()), fs::path());
    }
    const CgroupTree v1_only("");
    EXPECT_EQ(ChildCgroups::delegated(v1_only.proc.path()), fs::path());

    const CgroupTree no_kill("0::/system.slice/brix.service\n");
    no_kill.mark_delegated();
    fs::remove(no_kill.service() / "cgroup.kill");  // a kernel before 5.14
    EXPECT_EQ(ChildCgroups::delegated(no_kill.proc.path()), fs::path());

    // This test process has no delegated cgroup, so every child is ended by its group alone.
    EXPECT_FALSE(ChildCgroups::make());
}

// A delegated cgroup of the test's own on the machine's real cgroup2, as systemd gives the service:
// a directory below the test process's cgroup, marked delegated. set_up moves the test process
// into its "server" leaf; the destructor moves it back and removes the directory. Nothing when
// the machine lets the test make none (no cgroup2, no rights).
class RealDelegatedCgroup {
public:
    static std::unique_ptr<RealDelegatedCgroup> make() {
        std::unique_ptr<RealDelegatedCgroup> made(new RealDelegatedCgroup());
        return made->ready_ ? std::move(made) : nullptr;
    }
    ~RealDelegatedCgroup() {
        if (!ready_) return;
        std::ofstream(own_ / "cgroup.procs") << ::getpid();
        fs::remove(dir_ / "server");
        fs::remove(dir_);
    }

private:
    RealDelegatedCgroup() {
        std::ifstream cgroup("/proc/self/cgroup");
        std::string line, own_path;
        while (std::getline(cgroup, line))
            if (line.starts_with("0::")) own_path = line.substr(3);
        const auto mount = mount_point();
        if (own_path.empty() || mount.empty()) return;
        own_ = mount / fs::path(own_path).relative_path();
        const auto name = "brix-fd-test-" + std::to_string(::getpid());
        dir_ = own_ / name;
        std::error_code ec;
        if (!fs::create_directory(dir_, ec)) return;
        ready_ = ::setxattr(dir_.c_str(), ::geteuid() == 0 ? "trusted.delegate" : "user.delegate", "1", 1, 0) == 0;
        proc.write("self/cgroup", "0::" + (fs::path(own_path) / name).string() + "\n");
        proc.write("self/mountinfo", test::read_file("/proc/self/mountinfo"));
        if (!ready_) fs::remove(dir_, ec);
    }
    static fs::path mount_point() {
        std::ifstream in("/proc/self/mountinfo");
        for (std::string line; std::getline(in, line);) {
            if (line.find(" - cgroup2 ") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string id, parent, device, root, mount;
            if (fields >> id >> parent >> device >> root >> mount) return mount;
        }
        return {};
    }

public:
    const fs::path& dir() const { return dir_; }

    test::TempDir proc;

private:
    fs::path own_;
    fs::path dir_;
    bool ready_ = false;
};

// The descriptors ls held, read from its "ls -l /proc/self/fd" lines, but for the one it reads
// the listing through.
std::set<int> descriptors_listed(std::string_view listing) {
    std::set<int> fds;
    std::istringstream lines{std::string(listing)};
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        const auto space = arrow == std::string::npos ? std::string::npos : line.rfind(' ', arrow - 1);
        if (space != std::string::npos && !line.substr(arrow + 4).starts_with("/proc/"))
            fds.insert(std::stoi(line.substr(space + 1, arrow - space - 1)));
    }
    return fds;
}

// What any child inherits from this process: the standard streams, and what the test runner
// handed it without close-on-exec. The server adds nothing to it.
std::set<int> inherited_by_children() {
    std::set<int> fds{0, 1, 2};
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
    }
    return fds;
}

// While the camera pipeline lives (hours) every helper started beside it must inherit nothing of
// the server: not the pipeline's pipes, not a handle on the service's cgroup for either child.
TEST(ChildCgroups, AChildStartedWhileAnotherLivesHoldsOnlyItsStandardStreams) {
    const auto cgroup = RealDelegatedCgroup::make();
    if (cgroup) ChildCgroups::set_up(cgroup->proc.path());
    SCOPED_TRACE(cgroup ? "each child in a cgroup of its own" : "no delegated cgroup on this machine");
    EXPECT_EQ(static_cast<bool>(cgroup), static_cast<bool>(ChildCgroups::make()));

    const auto inherited = inherited_by_children();
    services::Command sleeper{.program = "sleep", .args = {"60"}, .env = std::nullopt};
    auto living = ChildProcess::start(std::move(sleeper), {"test-sleeper", "brix_server::test_child", "sleeper"});
    ASSERT_TRUE(living) << living.error().message;

    const services::Command list{.program = "ls",
                                 .args = {"-l", "/proc/self/fd"},
                                 .env = std::nullopt,
                                 .stdin_mode = services::Command::Stdin::kNull};
    const auto listed = services::run_with_timeout(list, std::chrono::seconds(10));
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_TRUE(listed->status.success()) << listed->stderr_bytes;
    EXPECT_EQ(descriptors_listed(listed->stdout_bytes), inherited) << listed->stdout_bytes;

    (*living)->terminate(std::chrono::seconds(0));
}

// The pipeline's cgroup goes with it: what left its process group is ended with the cgroup, and
// the cgroup is removed once the kernel says it is empty.
TEST(ChildCgroups, ALongLivedChildTakesWhatLeftItsGroupAndItsCgroupGoes) {
    const auto cgroup = RealDelegatedCgroup::make();
    if (!cgroup) GTEST_SKIP() << "no cgroup v2 the test may delegate to itself";
    ChildCgroups::set_up(cgroup->proc.path());

    services::Command command{
        .program = "sh", .args = {"-c", "setsid sleep 60 >/dev/null 2>&1 & exec sleep 60"}, .env = std::nullopt};
    auto child = ChildProcess::start(std::move(command), {"test-pipeline", "brix_server::test_child", "pipeline"});
    ASSERT_TRUE(child) << child.error().message;
    const auto children = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cgroup->dir()))
            if (entry.is_directory() && entry.path().filename() != "server") names.push_back(entry.path().filename());
        return names;
    };
    ASSERT_EQ(children().size(), 1U);
    (*child)->terminate(std::chrono::seconds(0));
    child->reset();
    EXPECT_TRUE(children().empty());
}

}  // namespace
}  // namespace brix::process
