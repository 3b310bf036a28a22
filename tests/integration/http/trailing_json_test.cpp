// Bytes after a complete JSON value, sent to the real binary: the public login answers the
// reader's 400, never an internal error, and the server keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// Posts bodies that begin with a complete JSON value and go on after it to the login route of a
// server process, then checks that the same process still answers and stops with exit code 0.
TEST(TrailingJson, ANumberFollowedByBytesIsTheReadersRefusal) {
    const test::TempDir data;
    test::ServerProcess server({"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
                                "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_BACKUP_AUTO_ENABLED=0"},
                               data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    struct Case {
        std::string body;
        std::string answer;
    };
    // The column is that of the first byte that is neither part of the value nor white space: in
    // 82-0 the value fills columns 1 and 2, so the minus is at 3; the object ends at column 35, a
    // space follows, and the second brace is at 37. The third body is built with its length, 4,
    // because a plain literal would end at the NUL.
    const Case cases[] = {
        {"82-0", "Json deserialize error: extra data at line 1 column 3"},
        {"1-1", "Json deserialize error: extra data at line 1 column 2"},
        {std::string("0\0 0", 4), "Json deserialize error: extra data at line 1 column 2"},
        {R"({"username":"admin","password":"x"} {})", "Json deserialize error: extra data at line 1 column 37"},
    };
    for (const auto& c : cases) {
        const auto reply = test::http_call(server.port(), test::json_call("POST", "/api/auth/login", c.body));
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.error(), c.answer);
    }
    EXPECT_EQ(test::http_call(server.port(), {.target = "/api/health"}).status, 200);
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
}

}  // namespace
}  // namespace brix
