#include "process/child_cgroups.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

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

}  // namespace
}  // namespace brix::process
