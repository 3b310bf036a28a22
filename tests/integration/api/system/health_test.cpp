// The two public reports over HTTP: no session needed, files read per request, digest kept.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <csignal>
#include <fstream>

#include "process/run_with_timeout.hpp"
#include "release_version.hpp"
#include "support/app_fixture.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

// Compares the health and version replies with literals, with files written under a test sysroot,
// and with a digest that sha256sum computes apart from the server. The first two tests send
// requests to an in-process app; the last starts a separate server process from a binary it can
// replace. The digest helper returns the first 64 characters of the tool's output, or a marker
// text when no result comes back, so a helper that cannot run shows up as a mismatch.
std::string sha256sum_of(const std::filesystem::path& file) {
    const auto result = services::run_with_timeout({.program = "sha256sum",
                                                    .args = {file.string()},
                                                    .env = std::nullopt,
                                                    .stdin_mode = services::Command::Stdin::kNull},
                                                   30s);
    return result ? result->stdout_bytes.substr(0, 64) : std::string("(sha256sum failed)");
}

// The app fixture serves from inside the test process, so the image it reports on is the test
// executable that this link names.
std::string digest_of_this_binary() {
    return sha256sum_of(std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(HealthReport, PublicAndUnknownWithoutPci) {
    test::AppFixture app;
    const auto reply = app.get("/api/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"hailo_present":"unknown","status":"ok"})");
}

TEST(VersionReport, FilesAreTrimmedAndReadOnEveryRequest) {
    test::AppFixture app;
    const auto version = [&app] { return boost::json::parse(app.get("/api/version").body).as_object(); };
    const auto bare = version();
    // No version or variant file exists yet: the build falls back to an empty string, the variant
    // to "standard".
    EXPECT_EQ(bare.at("build"), "");
    EXPECT_EQ(bare.at("variant"), "standard");
    EXPECT_EQ(bare.at("version"), BRIX_VERSION);
    EXPECT_EQ(bare.at("binary_sha256"), boost::json::value(digest_of_this_binary()));
    // The raw text is checked because it shows which key comes first; the prefix with its brace,
    // quotes and colon is 17 characters long.
    EXPECT_EQ(app.get("/api/version").body.substr(0, 17), R"({"binary_sha256":)");

    app.data().write("sysroot/etc/zub/version", "  2026.12.1-rc2 \n");
    // A variant file that holds only a newline counts as present, so the result is an empty string
    // and not the "standard" fallback.
    app.data().write("sysroot/etc/zub/variant", "\n");
    const auto filled = version();
    EXPECT_EQ(filled.at("build"), "2026.12.1-rc2");
    EXPECT_EQ(filled.at("variant"), "");
    EXPECT_EQ(filled.at("binary_sha256"), bare.at("binary_sha256"));

    app.data().write("sysroot/etc/zub/variant", " vantor\n");
    EXPECT_EQ(version().at("variant"), "vantor");
}

// The server's own binary, put where the test may replace it as an update would: a new file
// renamed over the old name while the process runs.
TEST(VersionReport, TheDigestDescribesTheRunningImageAfterItsFileIsReplaced) {
    test::TempDir data;
    const auto binary = data / "brix-server";
    std::error_code linked;
    std::filesystem::create_hard_link(BRIX_SERVER_BINARY, binary, linked);
    // A hard link cannot cross file systems, so a copy stands in when the temporary directory is
    // on another one.
    if (linked) std::filesystem::copy_file(BRIX_SERVER_BINARY, binary);
    const auto original = sha256sum_of(binary);

    test::ServerProcess server({"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
                                "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_OTA_ENABLED=0",
                                "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_ARCH=aarch64"},
                               data / "stderr.log", binary);
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto digest = [&server] {
        const auto reply = test::http_call(server.port(), {.target = "/api/version"});
        return boost::json::parse(reply.body).at("binary_sha256");
    };
    const auto first = digest();
    EXPECT_EQ(first, boost::json::value(original));

    // The script goes to a new name because writing through the linked name would change the built
    // server itself. The temporary stream closes at the end of the statement, so the content is
    // complete before the rename.
    std::ofstream(data / "brix-server.new") << "#!/bin/sh\nexit 0\n";
    std::filesystem::rename(data / "brix-server.new", binary);
    // Without this the next check could pass merely because the file had not changed.
    ASSERT_NE(sha256sum_of(binary), original);
    EXPECT_EQ(digest(), first);
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
}

}  // namespace
}  // namespace brix
