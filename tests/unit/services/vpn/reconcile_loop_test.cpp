/*
 * Tests the periodic check that compares the stored VPN configuration with what is running and
 * applies it again when they differ. Each test writes the single configuration row, sets the
 * fakes' answers, runs one pass and reads the calls and both logs: the captured server log and the
 * application log kept through the API fixture. The last test checks that concurrent applies run
 * one after the other.
 */
#include "services/vpn/reconcile_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app_log/app_logger.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "support/api_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/vpn_fakes.hpp"

namespace brix::vpn {
namespace {

using Args = std::vector<std::string>;

// The applier is declared after the fakes because it is built from their helper paths. One applier
// serves the whole test, as its serialising of applies works only between callers that share it.
class Reconciler : public testing::Test {
protected:
    // Takes the assignments of an UPDATE, so columns that are not named keep their values from an
    // earlier call.
    void store(const std::string& set) {
        api_.database().lock()->exec("UPDATE vpn_config SET " + set + " WHERE id = 1");
    }
    // Runs a single pass directly, without the loop or its waiting.
    void pass() { reconcile_pass(api_.database(), api_.app_log(), applier_); }

    test::ApiFixture api_;
    test::VpnFakes fakes_;
    VpnApplier applier_{fakes_.helpers(), system_clock()};
    test::LogCapture log_{"brix_server::services::vpn"};
};

TEST_F(Reconciler, AnUnjoinedNetworkIsReapplied) {
    store("vpn_type = 'zerotier', enabled = 1, zerotier_network_id = 'abcdef0123456789'");
    fakes_.set_active("zerotier-one", true);
    // The daemon runs but lists no networks. An active service alone is therefore not enough;
    // membership is checked as well.
    fakes_.set_zerotier("listnetworks", 0, "[]");
    pass();
    const std::string reason = "ZeroTier daemon is active but network abcdef0123456789 is not joined";
    EXPECT_EQ(log_.count("warning vpn reconciler: ZeroTier configured but " + reason + " - re-applying"), 1u);
    EXPECT_EQ(log_.count("info vpn reconciler: ZeroTier re-applied successfully"), 1u);
    // The application log gets one line before the attempt and one after it, so a recovery can be
    // told from an attempt that failed.
    EXPECT_EQ(api_.app_log_lines("vpn-reconciler"),
              (std::vector<std::string>{"info ZeroTier configured but " + reason + "; re-applying to recover",
                                        "info ZeroTier recovered to active"}));
    EXPECT_EQ(fakes_.calls("zub-zerotier").back(), (Args{"join", "abcdef0123456789"}));
}

TEST_F(Reconciler, AJoinedMemberIsLeftAlone) {
    store("vpn_type = 'zerotier', enabled = 1, zerotier_network_id = 'abcdef0123456789'");
    fakes_.set_active("zerotier-one", true);
    // An entry whose id is not a string is passed over without ending the search. The other one
    // matches after trimming and without regard to case.
    fakes_.set_zerotier("listnetworks", 0, R"([{"nwid":5},{"networkId":" ABCDEF0123456789 "}])");
    pass();
    // The listing is the only helper call, so a healthy network is not joined again at each pass.
    EXPECT_EQ(fakes_.calls("zub-zerotier"), (std::vector<Args>{{"listnetworks", "-j"}}));
    EXPECT_EQ(log_.count("debug vpn reconciler: ZeroTier already active"), 1u);
    EXPECT_TRUE(api_.app_log_lines("vpn-reconciler").empty());
}

TEST_F(Reconciler, AnInvalidStoredIdCountsAsUp) {
    // An id that is not 16 hex digits can never be listed as joined, and an apply would refuse it.
    // Counting it as up avoids a pointless attempt at every pass, and the helper is not even
    // asked.
    store("vpn_type = 'zerotier', enabled = 1, zerotier_network_id = 'not-an-id'");
    fakes_.set_active("zerotier-one", true);
    pass();
    EXPECT_TRUE(fakes_.calls("zub-zerotier").empty());
    EXPECT_EQ(log_.count("vpn reconciler: ZeroTier already active"), 1u);
}

TEST_F(Reconciler, AFailedListingAndAFailedReapplyAreLogged) {
    store("vpn_type = 'zerotier', enabled = 1, zerotier_network_id = 'abcdef0123456789'");
    fakes_.set_active("zerotier-one", true);
    // A listing that fails is treated like a missing membership: the cause is logged and the
    // configuration is applied again.
    fakes_.set_zerotier("listnetworks", 4, "");
    fakes_.set_zerotier("join", 1);
    pass();
    EXPECT_EQ(log_.count("network membership could not be verified: zub-zerotier listnetworks exited with status "
                         "Some(4) - re-applying"),
              1u);
    EXPECT_EQ(api_.app_log_lines("vpn-reconciler").back(),
              "warn ZeroTier re-apply failed: Failed to join ZeroTier network");
}

TEST_F(Reconciler, AStoppedTailscaleWithoutKeyIsRetried) {
    // No service is set active and no key is stored. The pass notices the stopped daemon and
    // tries, and the apply then refuses for want of a key; the refusal is logged and does not end
    // the pass in an error.
    store("vpn_type = 'tailscale', enabled = 1");
    pass();
    EXPECT_EQ(log_.count("Tailscale configured but tailscaled daemon is not active - re-applying"), 1u);
    EXPECT_EQ(log_.count("vpn reconciler: re-apply failed: Tailscale auth key required"), 1u);
}

TEST_F(Reconciler, AMissingHelperIsSkippedWithoutARun) {
    const std::pair<std::string, std::string> cases[] = {
        {"zub-zerotier", "vpn_type = 'zerotier', enabled = 1, zerotier_network_id = 'abcdef0123456789'"},
        {"zub-tailscale", "vpn_type = 'tailscale', enabled = 1, tailscale_auth_key = 'tskey-x'"},
    };
    for (const auto& [helper, row] : cases) {
        // Removes the helper that the stored type needs. The pass must notice this before asking
        // systemctl or sudo anything, as the empty call lists after the loop confirm.
        std::filesystem::remove(fakes_.paths().usr_local_sbin() / helper);
        store(row);
        pass();
        EXPECT_EQ(log_.count("vpn reconciler: VPN management not installed on this image \u2014 " +
                             (fakes_.paths().usr_local_sbin() / helper).string() + " is missing; skipping"),
                  1u)
            << helper;
    }
    EXPECT_TRUE(fakes_.fakes().calls("systemctl").empty());
    EXPECT_TRUE(fakes_.fakes().calls("sudo").empty());
    // Nothing goes to the application log, because on an image without these helpers it would be
    // repeated at each pass.
    EXPECT_TRUE(api_.app_log_lines("vpn-reconciler").empty());
}

TEST_F(Reconciler, NothingEnabledOrNoTypeDoesNothing) {
    pass();
    EXPECT_EQ(log_.count("debug vpn reconciler: no enabled VPN config; nothing to do"), 1u);
    // Enabled without a type is a different case from not enabled and has its own message. Neither
    // goes as far as asking whether a service is active.
    store("vpn_type = NULL, enabled = 1");
    pass();
    EXPECT_EQ(log_.count("debug vpn reconciler: unknown vpn_type None; skipping"), 1u);
    EXPECT_TRUE(fakes_.fakes().calls("systemctl").empty());
}

TEST_F(Reconciler, ApplyWaitsForOneUnderWay) {
    // The first enrolment sleeps in its helper while a second apply is asked for.
    fakes_.set_tailscale("up", 0, "", "", 1);
    const VpnConfig config{
        .vpn_type = "tailscale", .enabled = true, .zerotier_network_id = {}, .tailscale_auth_key = "key-one"};
    std::expected<void, std::string> first;
    std::thread other([&] { first = applier_.apply(config); });
    // Waits until the first helper has really been called; otherwise the main thread's apply might
    // run first and nothing would overlap.
    ASSERT_TRUE(test::eventually([&] { return !fakes_.calls("zub-tailscale").empty(); }));
    EXPECT_TRUE(applier_.apply(config));
    // The result is written by the other thread, so it may be read only after the join.
    other.join();
    EXPECT_TRUE(first);
    // The second apply waits its turn and is neither dropped nor merged with the first: two
    // enrolments run, and never at the same time.
    EXPECT_EQ(fakes_.calls("zub-tailscale").size(), 2u);
    EXPECT_EQ(fakes_.overlapping_enrolments(), 0);
}

}  // namespace
}  // namespace brix::vpn
