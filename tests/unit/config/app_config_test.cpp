/*
 * Builds the server configuration from environment variables and checks the defaults, the trimming
 * and the exact error texts. Each test sets variables through a scoped environment and then calls
 * AppConfig::from_env, which returns either a configuration or a message. The JWT secret has no
 * default, so tests of other settings have to set a good one first.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace brix {
namespace {

// 40 characters, above the minimum of 32, so the secret is not what makes a test fail.
const std::string kGoodSecret(40, 's');

class AppConfigTest : public testing::Test {
protected:
    AppConfigTest() {
        // Cleared first, so that values set in the shell that runs the tests cannot change the
        // results.
        for (auto name : {"ZUB_DATA_DIR", "ZUB_DB_PATH", "ZUB_HOST", "ZUB_PORT", "ZUB_HLS_DIR", "ZUB_JWT_SECRET",
                          "BRIX_JWT_SECRET"}) {
            env_.unset(name);
        }
    }
    test::ScopedEnv env_;
};

TEST_F(AppConfigTest, DefaultsFollowTheDataDirectory) {
    // The blanks around the path are dropped, and the database and HLS paths are built from the
    // trimmed value.
    env_.set("ZUB_JWT_SECRET", kGoodSecret).set("ZUB_DATA_DIR", "  /srv/data ");
    auto cfg = AppConfig::from_env();
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->data_dir, "/srv/data");
    EXPECT_EQ(cfg->db_path, "/srv/data/zub.db");
    EXPECT_EQ(cfg->hls_dir, "/srv/data/hls");
    EXPECT_EQ(cfg->host, "0.0.0.0");
    EXPECT_EQ(cfg->port, 80);
}

TEST_F(AppConfigTest, BlankDataDirCountsAsUnset) {
    env_.set("ZUB_JWT_SECRET", kGoodSecret).set("ZUB_DATA_DIR", "   ");
    EXPECT_EQ(AppConfig::from_env()->data_dir, "/var/lib/brix");
}

TEST_F(AppConfigTest, PortRules) {
    env_.set("ZUB_JWT_SECRET", kGoodSecret);
    const std::pair<std::string, std::uint16_t> good[] = {
        {" 8080 ", 8080}, {"+443", 443}, {"0080", 80}, {"65535", 65535}};
    for (const auto& [text, port] : good) {
        env_.set("ZUB_PORT", text);
        auto cfg = AppConfig::from_env();
        ASSERT_TRUE(cfg) << text;
        EXPECT_EQ(cfg->port, port);
    }
    // The message quotes the value after trimming: " 80 80 " is reported as "80 80", with its
    // inner blank kept.
    const std::pair<std::string, std::string> bad[] = {{"0", "\"0\""},   {"65536", "\"65536\""},
                                                       {"-1", "\"-1\""}, {" 80 80 ", "\"80 80\""},
                                                       {"+", "\"+\""},   {"8o", "\"8o\""}};
    for (const auto& [text, shown] : bad) {
        env_.set("ZUB_PORT", text);
        auto cfg = AppConfig::from_env();
        ASSERT_FALSE(cfg) << text;
        EXPECT_EQ(cfg.error(), "ZUB_PORT must be a valid TCP port in 1..=65535 (got " + shown + ")");
    }
}

TEST_F(AppConfigTest, BadPortIsReportedBeforeMissingSecret) {
    // The secret is unset as well, so two errors compete and the port has to win.
    env_.set("ZUB_PORT", "0");
    EXPECT_TRUE(AppConfig::from_env().error().starts_with("ZUB_PORT must be"));
}

TEST_F(AppConfigTest, SecretRules) {
    struct Case {
        std::optional<std::string> zub, brix;
        std::optional<std::string> secret;  // nothing: refused
        std::string error;
    };
    const std::string missing =
        "JWT secret not configured: set ZUB_JWT_SECRET (or the deprecated BRIX_JWT_SECRET) to a long random value "
        "before starting brix-server. Refusing to start with an unknown default.";
    // Eleven characters of three bytes each make 33 bytes. Being accepted shows that the minimum
    // of 32 counts bytes.
    const std::string utf8_33 = [] {
        std::string s;
        for (int i = 0; i < 11; ++i) s += "\xE2\x82\xAC";
        return s;
    }();
    // An empty ZUB_JWT_SECRET gives way to BRIX_JWT_SECRET, but one that is merely too short is
    // refused without trying the other. Secrets are not trimmed: a leading blank counts as the
    // 32nd byte and stays in the value. A value that is not valid UTF-8 is treated as missing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, missing},
        {"", kGoodSecret, kGoodSecret, ""},
        {std::string(31, 'x'), kGoodSecret, std::nullopt,
         "JWT secret must be at least 32 characters (got 31). Use a long random value for ZUB_JWT_SECRET."},
        {utf8_33, std::nullopt, utf8_33, ""},
        {" " + std::string(31, 'x'), std::nullopt, " " + std::string(31, 'x'), ""},
        {"\xFF" + kGoodSecret, std::nullopt, std::nullopt, missing},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        if (c.zub) env.set("ZUB_JWT_SECRET", *c.zub);
        if (c.brix) env.set("BRIX_JWT_SECRET", *c.brix);
        auto cfg = AppConfig::from_env();
        if (c.secret) {
            ASSERT_TRUE(cfg) << cfg.error();
            EXPECT_EQ(cfg->jwt_secret, *c.secret);
        } else {
            ASSERT_FALSE(cfg);
            EXPECT_EQ(cfg.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace brix
