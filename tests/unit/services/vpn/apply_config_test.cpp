/*
 * Tests applying one VPN configuration: which programs are run, in what order, and what is
 * returned and logged. Fake programs record their calls and answer as each test sets them up, so
 * no real daemon is touched. The configuration is checked first, then the service is started and
 * its helper joins or enrols; a Tailscale key is passed in a staged file that must be gone
 * afterwards, whatever the outcome.
 */
#include "services/vpn/apply_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "clock/clock.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/vpn_fakes.hpp"

namespace brix::vpn {
namespace {

using Args = std::vector<std::string>;

// A valid, enabled configuration that succeeds unless a test changes the id or a fake's answer.
VpnConfig zerotier(std::string id = "abcdef0123456789") {
    return {.vpn_type = "zerotier", .enabled = true, .zerotier_network_id = std::move(id), .tailscale_auth_key = {}};
}
VpnConfig tailscale(std::optional<std::string> key = "tskey-auth-secret") {
    return {.vpn_type = "tailscale", .enabled = true, .zerotier_network_id = {}, .tailscale_auth_key = std::move(key)};
}

// The limits are read anew at each apply, so a test can change them first. The short poll interval
// keeps tests that run out of attempts quick.
class VpnApply : public testing::Test {
protected:
    std::expected<void, std::string> apply(const VpnConfig& config) {
        return apply_config(config, fakes_.helpers(limits_), system_clock());
    }
    // Looks for the temporary name as well as the final one, since a failure between writing and
    // renaming would leave only the former.
    bool key_files_left() const {
        return std::filesystem::exists(fakes_.run_zub() / "ts-authkey") ||
               std::filesystem::exists(fakes_.run_zub() / "ts-authkey.tmp");
    }

    test::VpnFakes fakes_;
    VpnLimits limits_{.step = std::chrono::seconds(10),
                      .tailscale_up = std::chrono::seconds(30),
                      .poll_interval = std::chrono::milliseconds(1)};
    test::LogCapture log_{"brix_server::services::vpn"};
};

TEST_F(VpnApply, DisabledStopsBothEvenWhenNothingRuns) {
    EXPECT_TRUE(apply({.vpn_type = "zerotier", .enabled = false, .zerotier_network_id = {}, .tailscale_auth_key = {}}));
    // Both services are stopped although the configuration names only ZeroTier, so one left over
    // from an earlier choice does not keep running.
    EXPECT_EQ(fakes_.fakes().calls("systemctl"), (std::vector<Args>{{"stop", "zerotier-one"}, {"stop", "tailscaled"}}));
    EXPECT_EQ(fakes_.calls("zub-tailscale"), std::vector<Args>{{"down"}});
    // sudo gets the program's absolute path and no option of its own.
    EXPECT_EQ(fakes_.fakes().calls("sudo").front(),
              (Args{fakes_.device_path("/bin/systemctl").string(), "stop", "zerotier-one"}));
    test::TempDir empty;
    test::ScopedEnv env;
    // With an empty directory as the whole PATH no program can be found by name, and disabling
    // must still succeed. The two log lines counted below are one from each apply.
    env.set("PATH", empty.path().string());
    EXPECT_TRUE(apply({.vpn_type = {}, .enabled = false, .zerotier_network_id = {}, .tailscale_auth_key = {}}));
    EXPECT_EQ(log_.count("All VPN services stopped"), 2u);
}

TEST_F(VpnApply, ZeroTierWaitsForItsDaemonThenJoinsInLowerCase) {
    limits_.poll_interval = std::chrono::milliseconds(500);
    // The argument is the zero-based attempt at which the daemon answers. Ready at once means one
    // "info" call, no waiting, and so no line about the time it took.
    fakes_.zerotier_ready_at(0);
    EXPECT_TRUE(apply(zerotier("ABCDEF0123456789")));
    EXPECT_EQ(log_.count("daemon ready after"), 0u);
    EXPECT_EQ(fakes_.calls("zub-zerotier"), (std::vector<Args>{{"info"}, {"join", "abcdef0123456789"}}));
    EXPECT_EQ(fakes_.fakes().calls("systemctl"),
              (std::vector<Args>{{"enable", "zerotier-one"}, {"start", "zerotier-one"}}));
    EXPECT_TRUE(fakes_.calls("zub-tailscale").empty());
}

TEST_F(VpnApply, ZeroTierReadyAtTheThirdAttempt) {
    limits_.poll_interval = std::chrono::milliseconds(500);
    fakes_.zerotier_ready_at(2);
    EXPECT_TRUE(apply(zerotier()));
    // Attempts 0 and 1 fail and each is followed by a 500 ms wait, so attempt 2 succeeds after
    // 1000 ms.
    EXPECT_EQ(log_.count("info zerotier-one daemon ready after 1000 ms"), 1u);
}

TEST_F(VpnApply, ZeroTierNeverReadyIsPolledTwentyTimesAndJoinedAnyway) {
    // A negative attempt means the daemon never answers. The 21 calls below are 20 polls and the
    // join, which is tried regardless and whose exit status then decides the result.
    fakes_.zerotier_ready_at(-1);
    fakes_.set_zerotier("join", 1, "", "no such network tskey\n");
    // The caller gets a general message, while the helper's own error output goes to the log.
    EXPECT_EQ(apply(zerotier()), std::unexpected("Failed to join ZeroTier network"));
    const auto calls = fakes_.calls("zub-zerotier");
    ASSERT_EQ(calls.size(), 21u);
    EXPECT_EQ(calls.back(), (Args{"join", "abcdef0123456789"}));
    EXPECT_EQ(log_.count("zerotier-one daemon not ready after 10s of polling; attempting join anyway"), 1u);
    EXPECT_EQ(log_.count("error ZeroTier join failed: no such network tskey"), 1u);
}

TEST_F(VpnApply, RefusedConfigurations) {
    EXPECT_EQ(apply({.vpn_type = {}, .enabled = true, .zerotier_network_id = {}, .tailscale_auth_key = {}}),
              std::unexpected("No VPN type selected"));
    // An empty id and a missing one are refused with different messages. A missing Tailscale key
    // is refused too, but an empty key is accepted, as the staged-file test shows.
    EXPECT_EQ(apply(zerotier("")), std::unexpected("ZeroTier network ID must be 16 hex characters"));
    auto no_id = zerotier();
    no_id.zerotier_network_id.reset();
    EXPECT_EQ(apply(no_id), std::unexpected("ZeroTier network ID required"));
    EXPECT_EQ(apply(tailscale(std::nullopt)), std::unexpected("Tailscale auth key required"));
    // No refusal may come after a command has run, or a bad configuration would leave the services
    // half changed.
    EXPECT_TRUE(fakes_.fakes().calls("sudo").empty());
}

TEST_F(VpnApply, TheKeyReachesTheHelperOnlyThroughAnOwnerOnlyFile) {
    fakes_.set_tailscale("up", 0);
    // A dangling link under the temporary name must be replaced, not followed; writing through it
    // would put the key somewhere else or fail.
    std::filesystem::create_symlink("/nonexistent", fakes_.run_zub() / "ts-authkey.tmp");  // stale
    EXPECT_TRUE(apply(tailscale()));
    EXPECT_EQ(fakes_.key_seen(), "tskey-auth-secret");
    // The mode is read by the helper while it runs, when the file matters. The newline belongs to
    // the recorded output.
    EXPECT_EQ(fakes_.key_mode_seen(), "600\n");
    EXPECT_FALSE(key_files_left());
    // Arguments are visible to other processes in the process list, so no part of the key may
    // appear in them.
    for (const auto& call : fakes_.fakes().calls("sudo")) {
        for (const auto& argument : call) EXPECT_EQ(argument.find("tskey"), std::string::npos);
    }
    EXPECT_EQ(log_.count("info Tailscale connected"), 1u);

    EXPECT_TRUE(apply(tailscale("")));
    EXPECT_EQ(fakes_.key_seen(), "");
    EXPECT_EQ(fakes_.key_mode_seen(), "600\n");
}

TEST_F(VpnApply, AFailedEnrolmentLogsTheHelperWithoutTheKey) {
    // The helper repeats the key in its error output, so the log line must carry it masked as ***,
    // with the rest of the message kept.
    fakes_.set_tailscale("up", 1, "", "invalid key tskey-auth-secret\n");
    EXPECT_EQ(apply(tailscale()), std::unexpected("Tailscale authentication failed"));
    EXPECT_EQ(log_.count("error Tailscale auth failed: invalid key ***"), 1u);
    EXPECT_FALSE(key_files_left());
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find("tskey-auth-secret"), std::string::npos);
}

TEST_F(VpnApply, AnEnrolmentPastItsLimitIsKilled) {
    limits_.tailscale_up = std::chrono::seconds(1);
    // The helper would sleep for 30 seconds, far beyond the one second allowed. The staged key
    // must be removed on this path too.
    fakes_.set_tailscale("up", 0, "", "", 30);
    EXPECT_EQ(apply(tailscale()), std::unexpected("tailscale up failed: subprocess timeout"));
    EXPECT_FALSE(key_files_left());
}

// Does not use the fixture, because the fixture's fakes come with the staging directory in place.
TEST(VpnApplyWithoutRunZub, NamesTheMissingStagingDirectory) {
    test::VpnFakes fakes(false);
    const auto result = apply_config(tailscale(), fakes.helpers(), system_clock());
    ASSERT_FALSE(result);
    const auto temporary = (fakes.run_zub() / "ts-authkey.tmp").string();
    // Only the beginning is compared, so the message may go on after naming the directory.
    EXPECT_TRUE(result.error().starts_with("open " + temporary +
                                           " failed: No such file or directory (os error 2) "
                                           "\u2014 the staging directory " +
                                           fakes.run_zub().string() + " is missing."))
        << result.error();
    EXPECT_TRUE(fakes.calls("zub-tailscale").empty());
    // The directory must not be created as a side effect; its absence is reported and left as it
    // is.
    EXPECT_FALSE(std::filesystem::exists(fakes.run_zub()));
}

}  // namespace
}  // namespace brix::vpn
