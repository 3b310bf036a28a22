// The two public reports over HTTP: no session needed, files read per request, digest kept.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "process/run_with_timeout.hpp"
#include "support/app_fixture.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

std::string digest_of_this_binary() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto result = services::run_with_timeout({.program = "sha256sum",
                                                    .args = {self.string()},
                                                    .env = std::nullopt,
                                                    .stdin_mode = services::Command::Stdin::kNull},
                                                   30s);
    return result ? result->stdout_bytes.substr(0, 64) : std::string("(sha256sum failed)");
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
    EXPECT_EQ(bare.at("build"), "");
    EXPECT_EQ(bare.at("variant"), "standard");
    EXPECT_EQ(bare.at("version"), "0.1.1");
    EXPECT_EQ(bare.at("binary_sha256"), boost::json::value(digest_of_this_binary()));
    EXPECT_EQ(app.get("/api/version").body.substr(0, 17), R"({"binary_sha256":)");

    app.data().write("sysroot/etc/zub/version", "  2026.12.1-rc2 \n");
    app.data().write("sysroot/etc/zub/variant", "\n");
    const auto filled = version();
    EXPECT_EQ(filled.at("build"), "2026.12.1-rc2");
    EXPECT_EQ(filled.at("variant"), "");
    EXPECT_EQ(filled.at("binary_sha256"), bare.at("binary_sha256"));

    app.data().write("sysroot/etc/zub/variant", " vantor\n");
    EXPECT_EQ(version().at("variant"), "vantor");
}

}  // namespace
}  // namespace brix
