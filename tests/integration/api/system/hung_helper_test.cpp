// The real binary with helpers that hang (`vcgencmd`, `systemctl`, `rpicam-hello`), polled by
// trusted-network viewers: the requests waiting on them hold no pool thread and none is turned
// away, each helper runs once for all its waiters, and the rest of the API answers meanwhile.
// Without a hung helper, a crowd of concurrent system-information requests all answer.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> server_env(const test::TempDir& data, const test::FakeHelpers& fakes) {
    return {"ZUB_DATA_DIR=" + data.path().string(),
            "ZUB_SYSROOT=" + (data / "root").string(),
            "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret),
            "ZUB_OTA_ENABLED=0",
            "ZUB_BACKUP_AUTO_ENABLED=0",
            "ZUB_ARCH=aarch64",
            "ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8",
            "PATH=" + fakes.bin_dir().string() + ":/usr/bin:/bin",
            "BRIX_FAKE_STATE=" + (fakes.bin_dir().parent_path() / "state").string()};
}

std::vector<std::future<int>> poll_each(std::uint16_t port, const std::vector<std::string>& targets, int per_target) {
    std::vector<std::future<int>> statuses;
    for (const auto& target : targets)
        for (int i = 0; i < per_target; ++i)
            statuses.push_back(std::async(std::launch::async,
                                          [port, target] { return test::http_call(port, {.target = target}).status; }));
    return statuses;
}

TEST(HungHelper, WaitersHoldNoThreadAndShareOneRunOfEachHelper) {
    test::TempDir data;
    test::FakeHelpers fakes{"vcgencmd", "systemctl", "rpicam-hello"};
    // Long enough to gather every poller behind the helpers, short of their limits.
    for (const auto* helper : {"vcgencmd", "systemctl", "rpicam-hello"}) fakes.set_sleep(helper, 4);
    test::open_migrated_database(data / "zub.db");  // an administrator that changed its password
    test::ServerProcess server(server_env(data, fakes), data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();

    // Start-up may have run some of them already (the camera's source check).
    const auto before = [&](const char* helper) { return fakes.calls(helper).size(); };
    const auto vcgencmd = before("vcgencmd"), systemctl = before("systemctl"), rpicam = before("rpicam-hello");
    // More waiters than the blocking pool has threads.
    auto pollers =
        poll_each(port, {"/api/system/alerts", "/api/system/power-status", "/api/vpn/status", "/api/camera/info"}, 12);
    ASSERT_TRUE(test::eventually([&] {
        return before("vcgencmd") > vcgencmd && before("systemctl") > systemctl && before("rpicam-hello") > rpicam;
    }));
    // Meanwhile the other routes answer, those of the device probes that wait on no hung helper too.
    EXPECT_EQ(test::http_call(port, {.target = "/api/health"}).status, 200);
    EXPECT_EQ(test::call_as(port, test::admin_claims(), {.target = "/api/auth/users"}).status, 200);
    for (auto& status : poll_each(port, {"/api/system/info"}, 16)) EXPECT_EQ(status.get(), 200);
    for (auto& poller : pollers)
        EXPECT_EQ(poller.wait_for(0s), std::future_status::timeout) << "answered before its helper ended";

    for (auto& poller : pollers) EXPECT_EQ(poller.get(), 200);
    // One throttling query for the alerts and the power status together, one listing for every
    // camera page; the VPN status asks systemctl once per daemon in its one run.
    EXPECT_EQ(before("vcgencmd"), vcgencmd + 1);
    EXPECT_EQ(before("rpicam-hello"), rpicam + 1);
    EXPECT_EQ(before("systemctl"), systemctl + 2);
}

TEST(HungHelper, NothingHungSixtyFourConcurrentInfoRequestsAllAnswer) {
    test::TempDir data;
    test::FakeHelpers fakes{"vcgencmd"};
    test::open_migrated_database(data / "zub.db");  // an administrator that changed its password
    test::ServerProcess server(server_env(data, fakes), data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    for (auto& status : poll_each(server.port(), {"/api/system/info"}, 64)) EXPECT_EQ(status.get(), 200);
}

}  // namespace
}  // namespace brix
