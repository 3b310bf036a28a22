// The real binary after a dish poll: gRPC's own threads end with the poll's channel, so SIGTERM
// still ends with every thread the server started gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json/parse.hpp>

#include "support/app_fixture.hpp"
#include "support/fake_dish.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

TEST(DishShutdown, ThreadsLeftReportStaysCleanAfterAPoll) {
    test::FakeDish dish;
    dish.script(test::dish_api::Request::kGetStatus, [] {
        test::FakeDish::Script script;
        script.reply.mutable_dish_get_status()->set_disablement_code(1);
        return script;
    }());
    test::TempDir data;
    test::open_migrated_database(data / "zub.db");  // an administrator that changed its password
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_LOG=info", "ZUB_OTA_ENABLED=0",
         "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_STARLINK_ENDPOINT=" + dish.endpoint()},
        data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto reply = test::call_as(server.port(), test::admin_claims(), {.target = "/api/network/starlink/status"});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(boost::json::parse(reply.body).at("reachable").as_bool());
    EXPECT_EQ(dish.calls(test::dish_api::Request::kGetStatus), 1);

    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
    EXPECT_NE(server.stderr_text().find("shutdown: every background thread has ended"), std::string::npos)
        << server.stderr_text();
}

}  // namespace
}  // namespace brix
