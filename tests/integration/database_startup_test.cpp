// The real binary stops when its database cannot be opened.
#include <gtest/gtest.h>

#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// Points the server binary at a database path that is already a directory, which SQLite cannot
// open as a file. The run must end by itself with status 101 and a stderr line naming the failed
// initialization, and must leave no initial-admin-password file in the data directory.
TEST(DatabaseStartup, AnUnopenableDatabaseStopsWithStatus101) {
    test::TempDir data;
    std::filesystem::create_directories(data / "not-a-file.db");
    const std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "ZUB_DATA_DIR=" + data.path().string(),
        "ZUB_DB_PATH=" + (data / "not-a-file.db").string(),
        "ZUB_JWT_SECRET=" + std::string(40, 'k'),
        "ZUB_HOST=127.0.0.1",
    };
    auto out = services::run_with_timeout(
        services::Command{BRIX_SERVER_BINARY, {}, env, services::Command::Stdin::kNull}, 30s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.code, 101);
    EXPECT_NE(out->stderr_bytes.find("Failed to initialize database: "), std::string::npos) << out->stderr_bytes;
    EXPECT_FALSE(std::filesystem::exists(data / "initial-admin-password"));
}

}  // namespace
}  // namespace brix
