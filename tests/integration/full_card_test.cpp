// The real binary on a data file system of the test's own that fills to the last byte while the
// server is down or running: it starts, the operator signs in, sees why in the alerts and frees
// space, and a write nothing can make room for any more is refused as the storage's doing.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>

#include <boost/json/parse.hpp>

#include "db/space_reserve.hpp"
#include "device/space_floors.hpp"
#include "error/app_error.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using db::SpaceReserve;

constexpr std::uint64_t kCardBytes = 48 * device::kMiB;

class FullCard : public ::testing::Test {
protected:
    // The device's data directory, where the camera keeps its recordings too.
    fs::path data() const { return dir_ / "root/var/lib/brix"; }

    // body runs with data() on a small card of its own; skipped where no mount is allowed.
    void on_card(const std::function<void()>& body) {
        const auto refused = test::on_small_file_system(data(), kCardBytes, [&] {
            test::open_migrated_database(data() / "zub.db")->lock()->exec("UPDATE users SET password_changed = 1");
            body();
        });
        if (!refused.empty()) GTEST_SKIP() << refused;
    }

    std::unique_ptr<test::ServerProcess> start() {
        auto server = std::make_unique<test::ServerProcess>(
            std::vector<std::string>{"ZUB_DATA_DIR=" + data().string(), "ZUB_SYSROOT=" + (dir_ / "root").string(),
                                     "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_OTA_ENABLED=0",
                                     "ZUB_BACKUP_AUTO_ENABLED=0"},
            dir_ / ("stderr-" + std::to_string(++starts_) + ".log"));
        EXPECT_TRUE(server->wait_until_serving()) << server->stderr_text();
        return server;
    }

    bool reserve_whole() const {
        std::error_code ec;
        return fs::file_size(data() / SpaceReserve::kFileName, ec) == SpaceReserve::kMinSize && !ec;
    }

    static test::HttpReply call(const test::ServerProcess& server, std::string method, std::string target,
                                const std::string& token = {}, std::optional<std::string> body = std::nullopt) {
        auto request = test::json_call(std::move(method), std::move(target), std::move(body));
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        return test::http_call(server.port(), request);
    }

    static std::string login(const test::ServerProcess& server) {
        const auto reply = call(server, "POST", "/api/auth/login", {},
                                R"({"username":"admin","password":")" + std::string(test::kAdminPassword) + "\"}");
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return {};
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }

    test::TempDir dir_;
    int starts_ = 0;
};

TEST_F(FullCard, AStartAfterACleanStopOnAFullCardLetsTheOperatorInToFreeSpace) {
    on_card([&] {
        {
            auto server = start();
            ASSERT_TRUE(test::eventually([&] { return reserve_whole(); }, 10s)) << server->stderr_text();
            ASSERT_EQ(server->stop(SIGTERM), 0) << server->stderr_text();
        }
        ASSERT_FALSE(fs::exists(data() / "zub.db-wal"));
        fs::create_directories(data() / "recordings");
        test::fill_file_system(data() / "recordings/filled.mkv");
        ASSERT_EQ(test::free_bytes(data()), 0U);

        auto server = start();
        EXPECT_GE(server->times_logged("data file system full: "), 1U) << server->stderr_text();
        const auto token = login(*server);
        ASSERT_FALSE(token.empty()) << server->stderr_text();

        const auto alerts = boost::json::parse(call(*server, "GET", "/api/system/alerts", token).body);
        std::map<std::string, std::string> messages;
        for (const auto& alert : alerts.at("alerts").as_array()) {
            messages[std::string(alert.at("code").as_string())] = alert.at("message").as_string();
        }
        ASSERT_TRUE(messages.contains("data_fs_full")) << alerts;
        EXPECT_TRUE(messages["data_fs_full"].starts_with("data file system full: ")) << alerts;
        EXPECT_TRUE(messages["data_fs_full"].ends_with(" bytes free")) << alerts;
        // Only the data directory's file system is full: the alert names it, not the root one.
        ASSERT_TRUE(messages.contains("data_disk_critical")) << alerts;
        EXPECT_NE(messages["data_disk_critical"].find(data().string()), std::string::npos) << alerts;

        const auto info = boost::json::parse(call(*server, "GET", "/api/system/info", token).body).as_object();
        EXPECT_EQ(info.at("data_disk_total").to_number<std::uint64_t>(), kCardBytes) << info;

        const auto deleted = call(*server, "DELETE", "/api/camera/recordings/filled.mkv", token);
        EXPECT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_GT(test::free_bytes(data()), kCardBytes / 2);
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->stderr_text();
    });
}

TEST_F(FullCard, AWriteNoRoomCanBeMadeForAnswers507AndTheServerGoesOn) {
    on_card([&] {
        auto server = start();
        ASSERT_TRUE(test::eventually([&] { return reserve_whole(); }, 10s)) << server->stderr_text();
        const auto token = login(*server);
        ASSERT_FALSE(token.empty());
        // Each fill takes what the reserve gave for the last write, until it has nothing left.
        test::HttpReply created;
        for (int i = 0; i < 8 && created.status != 507; ++i) {
            test::fill_file_system(data() / ("filler-" + std::to_string(i)));
            created =
                call(*server, "POST", "/api/auth/users", token,
                     R"({"username":"pilot)" + std::to_string(i) + R"(","password":"pilot-Pass1","role":"readonly"})");
            ASSERT_TRUE(created.status == 200 || created.status == 507) << created.status << " " << created.body;
        }
        ASSERT_EQ(created.status, 507) << server->stderr_text();
        EXPECT_EQ(boost::json::parse(created.body).at("error"), AppError::kStorageFullText.data());
        EXPECT_EQ(call(*server, "GET", "/api/health").status, 200);
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->stderr_text();
    });
}

}  // namespace
}  // namespace brix
