/*
 * Runs HostProbes on temporary directories laid out like sysfs and procfs, with a fake hostname
 * program and, in most tests, a manual clock. CPU load and package watts are differences between
 * two readings, so those tests start the call in a thread, wait until it is parked on the clock,
 * rewrite the counter file and only then advance the time. Keeping that order makes the expected
 * figures exact.
 */
#include "services/system/probes/host_probes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_helpers.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

using namespace std::chrono_literals;

class HostProbesTree : public ::testing::Test {
protected:
    HostProbesTree() : fakes_({"hostname"}) {
        proc_.write("stat", "cpu  100 0 100 700 100 0 0 0 0 0\n");
        proc_.write("meminfo", "MemTotal: 8000 kB\nMemAvailable: 6000 kB\n");
        proc_.write("uptime", "4242.99 1.0\n");
        // The mount point is an existing directory, so its size can be read, and it is
        // deliberately not "/".
        proc_.write("mounts", "/dev/sdb1 " + data_.path().string() + " ext4 rw 0 0\n");
        env_.set("ZUB_ARCH", "aarch64");
    }

    void energy(std::string_view microjoules) {
        root_.write("sys/class/powercap/intel-rapl:0/name", "package-0\n");
        root_.write("sys/class/powercap/intel-rapl:0/energy_uj", microjoules);
    }

    test::TempDir root_;
    test::TempDir proc_;
    test::TempDir data_;
    test::ScopedEnv env_;
    test::FakeHelpers fakes_;
    test::ManualClock clock_;
    // Has to stay below the members it is built from: members are initialised in declaration
    // order, and this one uses root_, proc_ and clock_.
    HostProbes probes_{Paths(root_.path()), proc_.path(), root_.path(), clock_, 2s};
};

TEST_F(HostProbesTree, FirstRaplReadingPausesThenTheBaselineMoves) {
    EXPECT_EQ(probes_.cpu_package_watts(), std::nullopt);  // no powercap: no pause either
    EXPECT_EQ(clock_.waits_begun(), 0);

    energy("1000000");
    std::optional<float> first;
    std::jthread caller([&] { first = probes_.cpu_package_watts(); });
    // Once the caller waits, its first reading is done. Rewriting the counter earlier could make
    // both readings equal.
    ASSERT_TRUE(clock_.await_waiters(1));
    energy("3200000");
    clock_.advance(220ms);
    caller.join();
    ASSERT_TRUE(first.has_value());
    // 3,200,000 - 1,000,000 microjoules is 2.2 J; over 0.22 s that makes 10 W.
    EXPECT_NEAR(*first, 10.0f, 1e-4);

    clock_.advance(100ms);
    energy("3300000");
    EXPECT_EQ(probes_.cpu_package_watts(), std::nullopt);  // 0.1 s: too short, but the baseline moves
    clock_.advance(1s);
    energy("5300000");
    // 5.3 J - 3.3 J over 1 s is 2 W. Measured from the older 3.2 J it would be 2.1 / 1.1, about
    // 1.9 W.
    EXPECT_EQ(probes_.cpu_package_watts(), 2.0f);  // over the last second, not 1.1 s
    clock_.advance(1s);
    energy("305300000");
    EXPECT_EQ(probes_.cpu_package_watts(), std::nullopt);  // 300 W is a glitch...
    clock_.advance(1s);
    energy("306300000");
    EXPECT_EQ(probes_.cpu_package_watts(), 1.0f);  // ...yet the baseline moved to it
}

TEST_F(HostProbesTree, CollectorFallbacksAndFigures) {
    fakes_.set_stdout("hostname", "10.0.0.5 192.168.1.2 \n");
    SystemInfo info;
    std::jthread caller([&] { info = probes_.collect_system_info(); });
    ASSERT_TRUE(clock_.await_waiters(1));  // the 200 ms CPU window waits on the clock
    proc_.write("stat", "cpu  200 0 200 1400 200 0 0 0 0 0\n");
    clock_.advance(200ms);
    caller.join();
    // Between the two stat texts the total grows by 1000 ticks, 800 of them idle or I/O wait,
    // which leaves 200 busy: 20%.
    EXPECT_FLOAT_EQ(info.cpu_usage, 20.0f);
    EXPECT_EQ(info.memory_total, 8000u * 1024);
    // Used memory is total minus available: 8000 - 6000 = 2000 kB.
    EXPECT_EQ(info.memory_used, 2000u * 1024);
    EXPECT_GT(info.disk_total, 0u);  // the only disk, though not mounted at "/"
    EXPECT_EQ(info.uptime, 4242u);
    EXPECT_EQ(info.ip_address, "10.0.0.5");
    EXPECT_EQ(info.arch, "aarch64");
    EXPECT_EQ(info.hardware_model, "");
    EXPECT_FALSE(info.has_hw_hevc_decode);
    EXPECT_EQ(info.temperature, std::nullopt);
    EXPECT_FALSE(info.hostname.empty());
}

TEST(SystemInfoRules, AddressDiskAndHevc) {
    EXPECT_EQ(first_address("   \n"), "unknown");
    EXPECT_EQ(first_address(""), "unknown");
    // The no-break space and the em space separate words here just as ASCII blanks do.
    EXPECT_EQ(first_address("\u00a0fe80::1\u2003 10.0.0.1"), "fe80::1");
    EXPECT_EQ(root_disk({}), std::nullopt);
    const std::vector<device::Disk> disks{{"/boot", 1, 1}, {"/", 2, 1}};
    // "/" wins even when it is not listed first.
    EXPECT_EQ(root_disk(disks)->mount_point, "/");
    EXPECT_EQ(root_disk({{"/data", 5, 1}})->mount_point, "/data");
    EXPECT_TRUE(has_hw_hevc_decode("Raspberry Pi 5 Model B Rev 1.0"));
    EXPECT_TRUE(has_hw_hevc_decode("Raspberry Pi Compute Module 5 Rev 1.0"));
    EXPECT_FALSE(has_hw_hevc_decode("raspberry pi 5"));
    EXPECT_FALSE(has_hw_hevc_decode("Raspberry Pi 4 Model B"));
}

// Covers two failures with one outcome: a program that outlasts the 300 ms limit, and one that
// cannot be found because PATH names a directory that was never created.
TEST_F(HostProbesTree, AHungHostnameCountsAsUnknownAtTheLimit) {
    fakes_.set_sleep("hostname", 30);
    HostProbes quick(Paths(root_.path()), proc_.path(), root_.path(), system_clock(), 300ms);
    EXPECT_EQ(quick.collect_system_info().ip_address, "unknown");
    test::ScopedEnv no_path;
    no_path.set("PATH", (root_ / "no-bin").string());
    EXPECT_EQ(quick.collect_system_info().ip_address, "unknown");
}

}  // namespace
}  // namespace brix::system
