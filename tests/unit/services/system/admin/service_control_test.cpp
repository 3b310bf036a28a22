/*
 * Checks the commands used to query and restart the service and to count SSH keys, with sudo and
 * systemctl replaced by fakes that record their arguments. A status query calls systemctl
 * directly, while a restart and the key helper go through sudo. Tests set the exit code, output or
 * delay of a fake first, run the function, then compare its result and the recorded calls.
 * Recorded calls add up within a test, so later comparisons include earlier ones.
 */
#include "services/system/admin/service_control.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/system/admin/authorized_keys.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::vector<std::string>>;

class ServiceControl : public ::testing::Test {
protected:
    // The sudo fake passes its command on, so one restart shows up in the calls of both helpers. A
    // failed ASSERT here keeps the test body from running, so no real command is started if a fake
    // is not first on the path.
    void SetUp() override {
        fakes_.dispatch_sudo();
        // Nothing here may reach a real sudo or systemctl.
        ASSERT_TRUE(fakes_.first_on_path("sudo"));
        ASSERT_TRUE(fakes_.first_on_path("systemctl"));
    }

    bool running() const { return list_services(2s).at(0).running; }
    // Any other outcome becomes plain text, so a wrong result shows up as a failed comparison
    // instead of a null dereference.
    std::string failure_of(const RestartOutcome& outcome) const {
        const auto* failed = std::get_if<RestartFailed>(&outcome);
        return failed ? failed->detail : "no failure";
    }

    test::FakeHelpers fakes_{"sudo", "systemctl"};
};

TEST_F(ServiceControl, TheServiceRunsWhenSystemctlSaysActive) {
    EXPECT_TRUE(running());
    fakes_.set_exit("systemctl", 3);
    EXPECT_FALSE(running());
    EXPECT_EQ(fakes_.calls("systemctl"), (Args{{"is-active", "--quiet", "brix"}, {"is-active", "--quiet", "brix"}}));
    EXPECT_TRUE(fakes_.calls("sudo").empty());

    fakes_.set_exit("systemctl", 0);
    fakes_.set_sleep("systemctl", 5);
    // The fake would exit 0 after five seconds, but the one-second limit ends the query first, and
    // no answer in time counts as not running.
    EXPECT_FALSE(list_services(1s).at(0).running);  // cut at its limit

    test::ScopedEnv env;
    const test::TempDir empty;
    // With no systemctl to be found, the service stays in the list and is only marked as not
    // running.
    env.set("PATH", empty.path().string());
    const auto missing = list_services(2s);
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_EQ(missing[0].name, "brix");
    EXPECT_FALSE(missing[0].running);
}

TEST_F(ServiceControl, OnlyTheOwnServiceIsRestartedAndByAFixedCommand) {
    // The name must match exactly: another case, a unit suffix, an empty name, shell text and a
    // path are all refused before any process starts.
    for (const auto* name : {"Brix", "brix.service", "sshd", "", "brix; reboot", "../brix"}) {
        EXPECT_TRUE(std::holds_alternative<UnknownService>(restart_service(Paths{}, name, 2s))) << name;
    }
    EXPECT_TRUE(fakes_.calls("sudo").empty());
    EXPECT_TRUE(std::holds_alternative<RestartDone>(restart_service(Paths{}, "brix", 2s)));
    // The arguments are separate strings and the program has an absolute path. With --no-block
    // systemctl only queues the job, so the caller does not wait for its own service to go down.
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", "/bin/systemctl", "--no-block", "restart", "brix.service"}}));
    EXPECT_EQ(fakes_.calls("systemctl"), (Args{{"--no-block", "restart", "brix.service"}}));
}

TEST_F(ServiceControl, RestartFailuresCarryTheirReason) {
    fakes_.set_exit("sudo", 1);
    // Replaces the forwarding fake from SetUp, so the exit code and error text now come from sudo
    // itself.
    fakes_.use_script("sudo", "fake-helper");
    fakes_.set_stderr("sudo", "sudo: a password is required\n");
    EXPECT_EQ(failure_of(restart_service(Paths{}, "brix", 2s)),
              "systemctl restart failed (exit 1): sudo: a password is required");

    // 199 letters, then a two-byte character across the 200-byte cut.
    fakes_.set_stderr("sudo", "  " + std::string(199, 'x') + "\xC3\xA9" + std::string(99, 'y') + "\n");
    EXPECT_EQ(failure_of(restart_service(Paths{}, "brix", 2s)),
              "systemctl restart failed (exit 1): " + std::string(199, 'x'));

    fakes_.set_exit("sudo", 0);
    // The exit code is back to 0, so only the time limit can make this restart fail.
    fakes_.set_sleep("sudo", 5);
    EXPECT_EQ(failure_of(restart_service(Paths{}, "brix", 1s)), "systemctl restart: timed out after 1 s");

    test::ScopedEnv env;
    const test::TempDir empty;
    env.set("PATH", empty.path().string());
    EXPECT_EQ(failure_of(restart_service(Paths{}, "brix", 2s)), "Failed to spawn systemctl: No such file or directory");
}

TEST(AuthorizedKeys, CountsKeyLinesOnly) {
    struct Row {
        std::string listing;
        std::size_t keys;
    };
    // A # marks a comment only as the first non-blank character of a line. Windows line ends, an
    // invalid byte and a missing final newline do not change the count.
    for (const auto& row : std::vector<Row>{
             {"", 0},
             {"# managed by zub\n\n   \n  # indented comment\r\n", 0},
             {"ssh-ed25519 AAAA one\r\nssh-rsa BBBB two\n", 2},
             {"ssh-ed25519 AAAA one#not-a-comment\n\t\nssh-ed25519 CCCC \xff\n", 2},
             {"ssh-ed25519 AAAA last-without-newline", 1},
         }) {
        EXPECT_EQ(count_key_lines(row.listing), row.keys) << row.listing;
    }
}

TEST_F(ServiceControl, TheKeyHelperRunsThroughSudo) {
    const test::TempDir root;
    const Paths paths(root.path());
    const auto helper = paths.usr_local_sbin() / "zub-ssh-keys";
    // The helper is placed at its fixed path below the temporary root, and sudo must be given that
    // full path.
    fakes_.add_at(helper);
    fakes_.set_stdout("zub-ssh-keys", "# keys\n\nssh-ed25519 AAAA a\nssh-ed25519 BBBB b\n");
    EXPECT_EQ(count_authorized_keys(paths, 2s), 2U);
    EXPECT_EQ(fakes_.calls("sudo"), (Args{{"-n", helper.string(), "list"}}));
    EXPECT_EQ(fakes_.calls("zub-ssh-keys"), (Args{{"list"}}));

    // The fake still prints two keys, but output from a failed run is not counted. A timeout gives
    // 0 as well.
    fakes_.set_exit("zub-ssh-keys", 1);
    EXPECT_EQ(count_authorized_keys(paths, 2s), 0U);
    fakes_.set_exit("zub-ssh-keys", 0);
    fakes_.set_sleep("zub-ssh-keys", 5);
    EXPECT_EQ(count_authorized_keys(paths, 1s), 0U);
}

}  // namespace
}  // namespace brix::system
