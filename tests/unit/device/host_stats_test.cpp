/*
 * Checks the parsers for Linux /proc text and the usage arithmetic built on them. Most cases feed
 * literal strings; the disk listing reads a mount table from a temporary directory that stands in
 * for /proc, though its mount points are looked up on the real file system. Text that can't be
 * parsed gives no value, while a missing memory field reads as zero.
 */
#include "device/host_stats.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brix::device {
namespace {

TEST(HostStats, CpuTimesAndUsage) {
    const auto earlier = parse_cpu_times("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
    const auto later = parse_cpu_times("cpu  200 0 200 1400 200 0 0 0 0 0\n");
    ASSERT_TRUE(earlier && later);
    EXPECT_EQ(earlier->total, 1000u);
    EXPECT_EQ(earlier->busy, 200u);  // idle and iowait are not busy
    // Between the samples the total grows by 1000 and busy by 200, hence 20 percent. A sample
    // compared with itself has no elapsed total and must give 0, not a division by zero.
    EXPECT_FLOAT_EQ(cpu_usage_percent(*earlier, *later), 20.0f);
    EXPECT_EQ(cpu_usage_percent(*later, *later), 0.0f);
    EXPECT_EQ(parse_cpu_times("cpu0 1 2 3 4 5\n"), std::nullopt);
    EXPECT_EQ(parse_cpu_times("cpu 1 x 3 4 5\n"), std::nullopt);
    EXPECT_EQ(parse_cpu_times(""), std::nullopt);
}

TEST(HostStats, MemoryAndUptime) {
    const auto memory = parse_meminfo("MemTotal:        8000 kB\nMemFree:  10 kB\nMemAvailable:    6000 kB\n");
    EXPECT_EQ(memory.total_bytes, 8000u * 1024);
    EXPECT_EQ(memory.available_bytes, 6000u * 1024);
    // The whole field name must match, not just its start.
    EXPECT_EQ(parse_meminfo("MemTotalX: 5 kB\n").total_bytes, 0u);
    EXPECT_EQ(parse_uptime("12345.67 999.00\n"), 12345u);
    EXPECT_EQ(parse_uptime("7 1"), 7u);
    EXPECT_EQ(parse_uptime(""), std::nullopt);
}

TEST(HostStats, MountTableAndDisks) {
    test::TempDir proc;
    test::TempDir spaced;
    std::filesystem::create_directories(spaced / "a b");
    const auto escaped = (spaced / "a b").string();
    std::string escaped_field;
    // The mount table separates fields by spaces, so a space inside a path is written as \040,
    // which parse_mounts must turn back.
    for (const char c : escaped) escaped_field += c == ' ' ? std::string("\\040") : std::string(1, c);
    proc.write("mounts",
               "proc /proc proc rw 0 0\n"
               "tmpfs /run tmpfs rw 0 0\n"
               "/dev/sda1 " +
                   escaped_field +
                   " ext4 rw 0 0\n"
                   "/dev/sdb1 /brix-no-such-mount ext4 rw 0 0\n");
    const auto mounts = parse_mounts(test::read_file(proc / "mounts"));
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[2].mount_point, spaced / "a b");
    const auto disks = mounted_disks(proc.path());
    ASSERT_EQ(disks.size(), 1u);  // pseudo file systems and unreadable mounts are left out
    EXPECT_EQ(disks[0].mount_point, spaced / "a b");
    EXPECT_GT(disks[0].total_bytes, 0u);
    EXPECT_LE(disks[0].available_bytes, disks[0].total_bytes);
}

}  // namespace
}  // namespace brix::device
