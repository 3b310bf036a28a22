/*
 * Checks how update, backup and camera settings are read from environment variables and, for
 * updates, from files under a root directory. Most cases are about input that is missing or
 * malformed, which falls back to a default instead of failing. The readers differ in whether they
 * trim spaces, accept zero or know a given word, so the tables pin each one separately. Tests set
 * a variable and read again, since the values are taken afresh on each read.
 */
#include "services/ota/ota_settings.hpp"

#include <gtest/gtest.h>

#include "services/backup/backup_scheduler.hpp"
#include "services/camera/webrtc/preview_port.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// Case and surrounding whitespace do not matter, and the two common aliases map to one name each.
// An unknown or empty name gives no value, which lets the caller go on to its next source.
TEST(OtaSettings, NormalizesArchitectures) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {" ARM64\n", "aarch64"}, {"aarch64", "aarch64"},  {"AMD64", "x86_64"},
        {"x86_64 ", "x86_64"},   {"armhf", std::nullopt}, {"", std::nullopt}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ota::normalize_arch(in), out) << in;
}

class OtaSettingsTest : public testing::Test {
protected:
    // Clears the variables first, so that settings in the environment of the test run cannot
    // change the defaults checked below.
    OtaSettingsTest() {
        for (auto name :
             {"ZUB_OTA_ENABLED", "ZUB_OTA_ARCH", "ZUB_OTA_MANIFEST_URL", "ZUB_OTA_BASE_URL", "ZUB_OTA_CHANNEL",
              "ZUB_OTA_INTERVAL_SECS", "ZUB_OTA_BOOT_GRACE_SECS", "ZUB_OTA_MAX_BUNDLE_MB"}) {
            env_.unset(name);
        }
    }
    // Reads environment and files anew, so a test can change either between two calls. Paths below
    // the temporary root keep the host's own files out.
    ota::OtaSettings read() const { return ota::OtaSettings::from_env(Paths(root_.path())); }

    test::TempDir root_;
    test::ScopedEnv env_;
};

TEST_F(OtaSettingsTest, DefaultsWithoutImageFiles) {
    const auto s = read();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.variant, "standard");
    EXPECT_EQ(s.channel, "stable");
    // Without a version file the current version is empty, which accept_manifest takes as unknown:
    // any version of the right variant then installs.
    EXPECT_EQ(s.current_version, "");
    EXPECT_EQ(s.poll_interval_secs, 3600u);
    EXPECT_EQ(s.updates_dir, root_.path() / "var/lib/brix/updates");
}

TEST_F(OtaSettingsTest, BootGraceAndBundleCap) {
    EXPECT_EQ(read().boot_grace_secs, 300u);
    EXPECT_EQ(read().max_bundle_bytes, 512ULL << 20);
    // A plus sign is accepted, but a leading space makes the text invalid and brings back 300.
    // Zero is a valid value and is kept.
    const std::pair<std::string, std::uint64_t> graces[] = {{"0", 0}, {"+45", 45}, {"abc", 300}, {" 5", 300}};
    for (const auto& [in, out] : graces) {
        env_.set("ZUB_OTA_BOOT_GRACE_SECS", in);
        EXPECT_EQ(read().boot_grace_secs, out) << in;
    }
    // Megabytes become bytes by a factor of 2^20. The largest input would overflow, so the result
    // stays at UINT64_MAX; wrapped around, it would be an arbitrary and possibly tiny cap.
    const std::pair<std::string, std::uint64_t> caps[] = {
        {"1", 1ULL << 20}, {"x", 512ULL << 20}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& [in, out] : caps) {
        env_.set("ZUB_OTA_MAX_BUNDLE_MB", in);
        EXPECT_EQ(read().max_bundle_bytes, out) << in;
    }
}

// A source is passed over when its architecture is unknown, not just when it is missing: "sparc"
// gives way to the file's amd64, and with "mips" in the file as well the architecture of the build
// remains.
TEST_F(OtaSettingsTest, ArchitectureFallsBackFromEnvironmentToFileToBuild) {
    root_.write("etc/zub/arch", "amd64\n");
    env_.set("ZUB_OTA_ARCH", "arm64");
    EXPECT_EQ(read().arch, "aarch64");
    env_.set("ZUB_OTA_ARCH", "sparc");
    EXPECT_EQ(read().arch, "x86_64");
    root_.write("etc/zub/arch", "mips\n");
    EXPECT_TRUE(read().arch == "x86_64" || read().arch == "aarch64");  // the build's own
}

TEST_F(OtaSettingsTest, ManifestTemplate) {
    root_.write("etc/zub/variant", " vantor \n");
    env_.set("ZUB_OTA_ARCH", "amd64").set("ZUB_OTA_BASE_URL", " https://u.test// ");
    // Spaces and trailing slashes of the base address are dropped before the path is added. The
    // placeholders stay in, to be filled when the service expands the template. The aarch64 path
    // has no {arch} part, which the second reading shows.
    EXPECT_EQ(read().manifest_url_template, "https://u.test/updates/{arch}/{variant}/{channel}/manifest.json");
    EXPECT_EQ(read().variant, "vantor");
    env_.set("ZUB_OTA_ARCH", "aarch64");
    EXPECT_EQ(read().manifest_url_template, "https://u.test/updates/{variant}/{channel}/manifest.json");
    // Once trimmed nothing is left of this address, so the built-in one is used.
    env_.set("ZUB_OTA_BASE_URL", " / ");
    EXPECT_TRUE(read().manifest_url_template.starts_with(BRIX_OTA_DEFAULT_BASE_URL "/updates/"));
    // A full manifest address wins over the base address and is taken as it is, down to the
    // leading space.
    env_.set("ZUB_OTA_MANIFEST_URL", " http://127.0.0.1/m.json");
    EXPECT_EQ(read().manifest_url_template, " http://127.0.0.1/m.json");
}

TEST_F(OtaSettingsTest, ChannelIntervalAndEnabledWords) {
    // The name is trimmed, then checked for characters and length, since it becomes part of a
    // path: a slash or 33 characters bring back "stable".
    const std::pair<std::string, std::string> channels[] = {
        {" beta-2_x ", "beta-2_x"}, {"", "stable"}, {"a/b", "stable"}, {std::string(33, 'c'), "stable"}};
    for (const auto& [in, out] : channels) {
        env_.set("ZUB_OTA_CHANNEL", in);
        EXPECT_EQ(read().channel, out) << in;
    }
    // Numbers are not trimmed, unlike the channel, so " 60" gives the default. Zero is passed on,
    // and the poll schedule's floor turns it into one second. One more than the largest value
    // falls back to 3600 instead of wrapping to 0.
    const std::pair<std::string, std::uint64_t> intervals[] = {{"+60", 60},
                                                               {" 60", 3600},
                                                               {"60 ", 3600},
                                                               {"1m", 3600},
                                                               {"x", 3600},
                                                               {"0", 0},
                                                               {"18446744073709551615", UINT64_MAX},
                                                               {"18446744073709551616", 3600}};
    for (const auto& [in, out] : intervals) {
        env_.set("ZUB_OTA_INTERVAL_SECS", in);
        EXPECT_EQ(read().poll_interval_secs, out) << in;
    }
    // Just the exact lower-case words turn updates off. "FALSE", a zero with a space before it and
    // an empty value all leave them on.
    const std::pair<std::string, bool> words[] = {{"0", false},    {"no", false}, {"off", false}, {"false", false},
                                                  {"FALSE", true}, {" 0", true},  {"", true}};
    for (const auto& [in, out] : words) {
        env_.set("ZUB_OTA_ENABLED", in);
        EXPECT_EQ(read().enabled, out) << in;
    }
}

// Backups work the other way round from updates: once the variable is set, a listed word is needed
// to keep them on. Unset means enabled, but set to an empty string means disabled. Spaces are
// trimmed, yet "TRUE" counts and "True" does not.
TEST(BackupSettings, EnabledWordsIntervalAndRetention) {
    test::ScopedEnv env;
    env.unset("ZUB_BACKUP_AUTO_ENABLED").unset("ZUB_BACKUP_INTERVAL_HOURS").unset("ZUB_BACKUP_RETENTION");
    EXPECT_TRUE(backup::BackupSettings::from_env().enabled);
    const std::pair<std::string, bool> words[] = {{" yes ", true}, {"TRUE", true}, {"1", true}, {"True", false},
                                                  {"on", false},   {"0", false},   {"", false}};
    for (const auto& [in, out] : words) {
        env.set("ZUB_BACKUP_AUTO_ENABLED", in);
        EXPECT_EQ(backup::BackupSettings::from_env().enabled, out) << in;
    }
    // Zero falls back to 24 here, while the update interval accepts it. The largest value is kept
    // as read and limited later, in interval().
    const std::pair<std::string, std::uint64_t> hours[] = {{"+6", 6},
                                                           {"0", 24},
                                                           {"-5", 24},
                                                           {"6h", 24},
                                                           {"abc", 24},
                                                           {" 6", 24},
                                                           {"", 24},
                                                           {"18446744073709551615", 18446744073709551615u},
                                                           {"18446744073709551616", 24}};
    for (const auto& [in, out] : hours) {
        env.set("ZUB_BACKUP_INTERVAL_HOURS", in);
        EXPECT_EQ(backup::BackupSettings::from_env().interval_hours, out) << in;
    }
    env.set("ZUB_BACKUP_INTERVAL_HOURS", "+6");
    EXPECT_EQ(backup::BackupSettings::from_env().interval(), std::chrono::hours(6));
    // Waited as a century: the time of the next run stays within the clock's range.
    env.set("ZUB_BACKUP_INTERVAL_HOURS", "18446744073709551615");
    // 876600 hours are 100 years of 365.25 days.
    EXPECT_EQ(backup::BackupSettings::from_env().interval(), std::chrono::hours(876600));
    // A retention of zero is treated as invalid and gives the default of 7.
    env.set("ZUB_BACKUP_RETENTION", "0");
    EXPECT_EQ(backup::BackupSettings::from_env().retention, 7u);
    env.set("ZUB_BACKUP_RETENTION", "3");
    EXPECT_EQ(backup::BackupSettings::from_env().retention, 3u);
}

// The port is trimmed and may carry a plus sign. 65536 is one past the range of the type and must
// give the default, not wrap to 0.
TEST(WebrtcPreviewPort, ReadsThePortOrFallsBack) {
    test::ScopedEnv env;
    const std::pair<std::string, std::uint16_t> cases[] = {
        {" +5900 ", 5900}, {"0", 5800}, {"65536", 5800}, {"abc", 5800}};
    for (const auto& [in, out] : cases) {
        env.set("ZUB_CAMERA_WEBRTC_RTP_PORT", in);
        EXPECT_EQ(camera::webrtc::webrtc_preview_port(), out) << in;
    }
}

}  // namespace
}  // namespace brix
