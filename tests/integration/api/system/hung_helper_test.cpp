// The real binary with a `vcgencmd` that hangs past its limit, polled by trusted-network viewers:
// the requests waiting on the device probes hold no more of the blocking pool than the probes'
// lane, so the rest of the API answers while the helper hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "services/system/probes/host_probes.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

TEST(HungHelper, ProbePollersLeaveThePoolToTheOtherRoutes) {
    test::TempDir data;
    test::FakeHelpers fakes{"vcgencmd"};
    fakes.set_sleep("vcgencmd", 600);
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0",
         "ZUB_ARCH=aarch64", "ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8", "PATH=" + fakes.bin_dir().string() + ":/usr/bin:/bin",
         "BRIX_FAKE_STATE=" + (fakes.bin_dir().parent_path() / "state").string()},
        data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();

    std::atomic<int> answered{0};
    std::vector<std::jthread> pollers;
    for (std::size_t i = 0; i < system::HostProbes::kLaneWidth; ++i) {
        pollers.emplace_back([&] {
            EXPECT_EQ(test::http_call(port, {.target = "/api/system/alerts"}).status, 200);
            ++answered;
        });
    }
    ASSERT_TRUE(test::eventually([&] { return fakes.calls("vcgencmd").size() == 1; }));
    // With the lane full, one more request that needs the probes is turned away at once.
    test::HttpReply refused;
    ASSERT_TRUE(test::eventually([&] {
        refused = test::http_call(port, {.target = "/api/system/info"});
        return refused.status == 503;
    }));
    EXPECT_EQ(refused.body, R"({"error":"Device probes busy, try again"})");
    EXPECT_EQ(test::http_call(port, {.target = "/api/system/alerts"}).status, 503);

    EXPECT_EQ(test::http_call(port, {.target = "/api/health"}).status, 200);
    EXPECT_EQ(test::call_as(port, test::admin_claims(), {.target = "/api/auth/users"}).status, 200);
    EXPECT_EQ(answered.load(), 0) << "the other routes answered only once the helper had been ended";
    // The pollers answer once the helper is ended at its limit, one run for all of them.
    pollers.clear();
    EXPECT_EQ(fakes.calls("vcgencmd").size(), 1u);
}

}  // namespace
}  // namespace brix
