#include "device/arch.hpp"

#include <gtest/gtest.h>

#include "device/disk_usage.hpp"
#include "device/power_action.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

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

    env.set("ZUB_ARCH", "   ");
    EXPECT_EQ(device::platform_arch(paths), "x86_64");

    root.write("etc/zub/arch", " \n");
    EXPECT_EQ(device::platform_arch(paths), std::nullopt);
}

TEST(PlatformArch, CsiSupport) {
    for (auto arch : {"AMD64", " x86_64 "}) EXPECT_FALSE(device::arch_supports_csi(arch)) << arch;
    for (auto arch : {"arm64", "aarch64", "x86", ""}) EXPECT_TRUE(device::arch_supports_csi(arch)) << arch;
}

TEST(DiskUsage, ParsesDfOutput) {
    struct Case {
        std::string_view output;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> usage;
        std::string error;
    };
    const Case cases[] = {
        {"1B-blocks   Avail\n  512 256\n\n", std::pair<std::uint64_t, std::uint64_t>{512, 256}, ""},
        {"x\r\n+7\t+8 extra\r\n", std::pair<std::uint64_t, std::uint64_t>{7, 8}, ""},
        {"1B-blocks   Avail\n", std::nullopt, "df size unparseable: 1B-blocks   Avail"},
        {"h\n512\n", std::nullopt, "df avail unparseable: 512"},
        {" \n\n", std::nullopt, "df output empty"},
    };
    for (const auto& c : cases) {
        auto usage = device::parse_df_output(c.output);
        if (c.usage) {
            ASSERT_TRUE(usage) << usage.error();
            EXPECT_EQ(usage->size_bytes, c.usage->first);
            EXPECT_EQ(usage->avail_bytes, c.usage->second);
        } else {
            ASSERT_FALSE(usage);
            EXPECT_EQ(usage.error(), c.error);
        }
    }
}

TEST(DiskUsage, RunsDfWithItsArguments) {
    test::FakeHelpers fakes({"df"});
    fakes.set_stdout("df", "1B-blocks Avail\n1000 600\n");
    auto usage = device::disk_usage("/data dir");
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->avail_bytes, 600u);
    ASSERT_EQ(fakes.calls("df").size(), 1u);
    EXPECT_EQ(fakes.calls("df")[0], (std::vector<std::string>{"-B1", "--output=size,avail", "/data dir"}));

    fakes.set_exit("df", 1);
    EXPECT_EQ(device::disk_usage("/").error(), "df exit 1");

    test::ScopedEnv no_df;
    no_df.set("PATH", (fakes.bin_dir() / "none").string());
    EXPECT_EQ(device::disk_usage("/").error(), "df spawn: No such file or directory (os error 2)");
}

TEST(FreeDiskMb, ReadsTheSecondLineOfDf) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"Avail\n  100M\n", 100},
        {"Avail\n+7M\n", 7},
        {"Avail\n99M", 99},
        {"Avail\n", std::nullopt},
        {"Avail\n12G\n", std::nullopt},
        {"Avail\nM\n", std::nullopt},
        {"100M\n", std::nullopt},
    };
    for (const auto& [output, mib] : cases) {
        const auto parsed = device::parse_free_mb(output);
        if (mib) {
            EXPECT_EQ(parsed.value_or(0), *mib) << output;
        } else {
            ASSERT_FALSE(parsed) << output;
            EXPECT_EQ(parsed.error(), "Failed to parse df output") << output;
        }
    }
    test::FakeHelpers fakes({"df"});
    fakes.set_stdout("df", "Avail\n99M\n");
    EXPECT_EQ(device::free_disk_mb("/rec dir/").value_or(0), 99U);
    EXPECT_EQ(fakes.calls("df").at(0), (std::vector<std::string>{"--output=avail", "-BM", "/rec dir/"}));
    fakes.set_exit("df", 1);
    const auto failed = device::free_disk_mb("/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "df command failed");
}

TEST(FreeDiskMb, AHungDfIsNoValueAtItsLimit) {
    test::FakeHelpers fakes({"df"});
    ASSERT_TRUE(fakes.first_on_path("df"));
    fakes.set_stdout("df", "Avail\n99M\n");
    fakes.set_sleep("df", 30);
    const auto free = device::free_disk_mb("/rec dir/", std::chrono::seconds(1));
    ASSERT_FALSE(free);
    EXPECT_EQ(free.error(), "df failed: subprocess timeout");
    EXPECT_EQ(fakes.calls("df").at(0), (std::vector<std::string>{"--output=avail", "-BM", "/rec dir/"}));
}

TEST(DiskUsage, RealDfOnTheTemporaryDirectory) {
    auto usage = device::disk_usage(std::filesystem::temp_directory_path());
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_GT(usage->size_bytes, 0u);
}

TEST(PowerAction, MapsActionsToSystemctlVerbs) {
    test::FakeHelpers fakes({"sudo"});
    EXPECT_TRUE(std::holds_alternative<device::PowerUnsupported>(device::power_action(Paths{}, "Reboot")));
    EXPECT_TRUE(std::holds_alternative<device::PowerUnsupported>(device::power_action(Paths{}, " reboot")));
    EXPECT_TRUE(fakes.calls("sudo").empty());

    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "reboot")));
    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "shutdown")));
    EXPECT_TRUE(std::holds_alternative<device::PowerDone>(device::power_action(Paths{}, "poweroff")));
    const std::vector<std::vector<std::string>> expected = {
        {"-n", "/bin/systemctl", "reboot"}, {"-n", "/bin/systemctl", "poweroff"}, {"-n", "/bin/systemctl", "poweroff"}};
    EXPECT_EQ(fakes.calls("sudo"), expected);
}

TEST(PowerAction, AHangingHelperEndsAtTheLimit) {
    test::FakeHelpers fakes({"sudo"});
    ASSERT_TRUE(fakes.first_on_path("sudo"));
    fakes.set_sleep("sudo", 10);
    const auto outcome = device::power_action(Paths{}, "shutdown", std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<device::PowerTimedOut>(outcome));
    EXPECT_EQ(std::get<device::PowerTimedOut>(outcome).limit, std::chrono::seconds(1));
}

TEST(PowerAction, RefusalTextIsTrimmedAndCutOnACharacter) {
    test::FakeHelpers fakes({"sudo"});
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
