/*
 * Tests small facts and actions of the device: its architecture, free disk space from df, and
 * reboot or power-off through sudo. Files come from a temporary root and variables from a scoped
 * environment. Except for one run of the real df, the programs are fakes placed on PATH, which
 * record their arguments and can be told what to print, how to exit and how long to hang. That
 * lets the tests check both the exact command line and the handling of each failure.
 */
#include "device/arch.hpp"

#include <gtest/gtest.h>

#include "device/disk_usage.hpp"
#include "device/power_action.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// Walks through the sources step by step on one root, so each check builds on the file and
// variable left by the one before.
TEST(PlatformArch, EnvironmentWinsThenFile) {
    test::TempDir root;
    const Paths paths(root.path());
    test::ScopedEnv env;

    env.unset("ZUB_ARCH");
    EXPECT_EQ(device::platform_arch(paths), std::nullopt);  // no file either

    root.write("etc/zub/arch", "X86_64\n");
    EXPECT_EQ(device::platform_arch(paths), "x86_64");

    env.set("ZUB_ARCH", "  ARM64\n");
    EXPECT_EQ(device::platform_arch(paths), "arm64");

    // A blank variable counts as unset, so the file written earlier answers again. Once that is
    // blank too, nothing is left.
    env.set("ZUB_ARCH", "   ");
    EXPECT_EQ(device::platform_arch(paths), "x86_64");

    root.write("etc/zub/arch", " \n");
    EXPECT_EQ(device::platform_arch(paths), std::nullopt);
}

TEST(PlatformArch, CsiSupport) {
    for (auto arch : {"AMD64", " x86_64 "}) EXPECT_FALSE(device::arch_supports_csi(arch)) << arch;
    // Only the 64-bit x86 names rule the camera interface out; an unknown or empty architecture
    // keeps it.
    for (auto arch : {"arm64", "aarch64", "x86", ""}) EXPECT_TRUE(device::arch_supports_csi(arch)) << arch;
}

TEST(DiskUsage, RunsDfWithItsArguments) {
    test::FakeHelpers fakes({"df"});
    fakes.set_stdout("df", "1B-blocks Avail\n1000 600\n");
    auto usage = device::disk_usage("/data dir");
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->avail_bytes, 600u);
    ASSERT_EQ(fakes.calls("df").size(), 1u);
    // The path stays one argument despite its space, which shows that no shell splits it.
    EXPECT_EQ(fakes.calls("df")[0], (std::vector<std::string>{"-B1", "--output=size,avail", "/data dir"}));

    fakes.set_exit("df", 1);
    EXPECT_EQ(device::disk_usage("/").error(), "df exit 1");

    test::ScopedEnv no_df;
    // PATH now names a directory that does not exist, so df cannot be started at all, unlike the
    // exit status of 1 before.
    no_df.set("PATH", (fakes.bin_dir() / "none").string());
    EXPECT_EQ(device::disk_usage("/").error(), "df spawn: No such file or directory (os error 2)");
}

TEST(FreeDiskMb, ReadsWholeMebibytesOfDfsAvailableBytes) {
    // 104857600 is 100 times 1048576, and one byte less gives 99. 7340032 is 7 MiB and passes with
    // a plus sign and no line feed, but a unit such as 99M is not a number.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"1B-blocks Avail\n1000 104857600\n", 100},
        {"1B-blocks Avail\n1000 104857599\n", 99},  // short of a whole MiB: never rounded up
        {"1B-blocks Avail\n1000 +7340032", 7},
        {"1B-blocks Avail\n", std::nullopt},
        {"1B-blocks Avail\n1000 99M\n", std::nullopt},
    };
    test::FakeHelpers fakes({"df"});
    for (const auto& [output, mib] : cases) {
        fakes.set_stdout("df", output);
        const auto free = device::free_disk_mb("/rec dir/");
        if (mib) {
            // No case expects 0, so a failed reading shows as a mismatch instead of being
            // dereferenced.
            EXPECT_EQ(free.value_or(0), *mib) << output;
        } else {
            ASSERT_FALSE(free) << output;
            EXPECT_EQ(free.error(), "Failed to parse df output") << output;
        }
    }
    EXPECT_EQ(fakes.calls("df").at(0), (std::vector<std::string>{"-B1", "--output=size,avail", "/rec dir/"}));
    fakes.set_exit("df", 1);
    const auto failed = device::free_disk_mb("/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "df command failed");
}

TEST(FreeDiskMb, AHungDfIsNoValueAtItsLimit) {
    test::FakeHelpers fakes({"df"});
    ASSERT_TRUE(fakes.first_on_path("df"));
    // Valid output worth 99 MiB, so the missing value below can only come from the time limit.
    fakes.set_stdout("df", "1B-blocks Avail\n1000 103809024\n");
    fakes.set_sleep("df", 30);
    const auto free = device::free_disk_mb("/rec dir/", std::chrono::seconds(1));
    ASSERT_FALSE(free);
    EXPECT_EQ(free.error(), "df failed: subprocess timeout");
    EXPECT_EQ(fakes.calls("df").at(0), (std::vector<std::string>{"-B1", "--output=size,avail", "/rec dir/"}));
}

TEST(DiskUsage, RealDfOnTheTemporaryDirectory) {
    auto usage = device::disk_usage(std::filesystem::temp_directory_path());
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_GT(usage->size_bytes, 0u);
}

// The fake sudo stands in for the real one, as these calls would otherwise restart or stop the
// machine.
TEST(PowerAction, MapsActionsToSystemctlVerbs) {
    test::FakeHelpers fakes({"sudo"});
    // Actions match exactly: a capital letter or a leading space is refused before any program
    // runs, which the empty call list confirms.
    EXPECT_TRUE(std::holds_alternative<device::PowerUnsupported>(device::power_action(Paths{}, "Reboot")));
    EXPECT_TRUE(std::holds_alternative<device::PowerUnsupported>(device::power_action(Paths{}, " reboot")));
    EXPECT_TRUE(fakes.calls("sudo").empty());

    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "reboot")));
    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "shutdown")));
    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "poweroff")));
    // "shutdown" and "poweroff" share one verb. With -n sudo fails instead of waiting for a
    // password.
    const std::vector<std::vector<std::string>> expected = {
        {"-n", "/bin/systemctl", "reboot"}, {"-n", "/bin/systemctl", "poweroff"}, {"-n", "/bin/systemctl", "poweroff"}};
    EXPECT_EQ(fakes.calls("sudo"), expected);
}

TEST(PowerAction, AHangingHelperEndsAtTheLimit) {
    test::FakeHelpers fakes({"sudo"});
    // Ends the test before the action unless the fake is the sudo that would be found.
    ASSERT_TRUE(fakes.first_on_path("sudo"));
    fakes.set_sleep("sudo", 10);
    const auto outcome = device::power_action(Paths{}, "shutdown", std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<device::PowerTimedOut>(outcome));
    EXPECT_EQ(std::get<device::PowerTimedOut>(outcome).limit, std::chrono::seconds(1));
}

TEST(PowerAction, RefusalTextIsTrimmedAndCutOnACharacter) {
    test::FakeHelpers fakes({"sudo"});
    // After trimming, 199 letters stand before a character of two bytes. A cut at 200 bytes would
    // split it, so the whole character is dropped and 199 letters remain.
    std::string message = "  " + std::string(199, 'a') + "\xC3\xA9" + "tail\n";
    fakes.set_stderr("sudo", message);
    fakes.set_exit("sudo", 1);
    auto outcome = device::power_action(Paths{}, "reboot");
    ASSERT_TRUE(std::holds_alternative<device::PowerFailed>(outcome));
    const auto& failed = std::get<device::PowerFailed>(outcome);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.message, std::string(199, 'a'));
}

}  // namespace
}  // namespace brix
