// The variant and simulation-mode reports over HTTP, for each stored combination and each word
// of the environment switch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/app_fixture.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

// Checks the variant and simulation-mode reports against stored settings and an environment
// variable. Each case writes its settings with exec() and compares the whole answer, so member
// order counts too. For the variant, the stored flag and the variable are joined by "or": either
// can disable, and neither can undo the other. One application serves all cases of a test, so the
// reports must follow changes made while it runs.
void exec(const test::AppFixture& app, const std::string& sql) {
    app.services().database->lock()->exec(sql);
}

// Only the flag varies; the other two members are the same in all the answers expected here.
std::string variant_body(bool disabled) {
    return std::string(R"({"vantor_disabled":)") + (disabled ? "true" : "false") +
           R"(,"vantor_feature_available":false,"variant":"standard"})";
}

TEST(VariantReport, EnvironmentCanOnlyAddDisabled) {
    struct Case {
        std::optional<std::string> env;
        bool env_says_disabled;
    };
    // The words 1, on, yes and true count in any letter case and with white space around them,
    // including the Unicode spaces U+00A0 and U+2003. Extra letters, inner spaces or a stray byte
    // make the value mean nothing, the same as unset.
    const Case cases[] = {
        {std::nullopt, false}, {"1", true},      {"on", true},
        {" Yes ", true},       {"TRUE", true},   {"\u00a0true\u2003", true},
        {"\tOn\n", true},      {"0", false},     {"no", false},
        {"2", false},          {"yess", false},  {"", false},
        {"\xffyes", false},    {"y e s", false},
    };
    test::AppFixture app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("(unset)"));
        test::ScopedEnv env;
        if (c.env) {
            env.set("ZUB_DISABLE_VANTOR", *c.env);
        } else {
            env.unset("ZUB_DISABLE_VANTOR");
        }

        // With the stored flag set the answer is disabled for every value, including 0 and no.
        exec(app, "UPDATE system_config SET vantor_disabled = 1");
        auto reply = app.get("/api/variant");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, variant_body(true));
        exec(app, "UPDATE system_config SET vantor_disabled = 0");
        EXPECT_EQ(app.get("/api/variant").body, variant_body(c.env_says_disabled));
        // A missing row counts as not disabled, so the variable alone decides.
        exec(app, "DELETE FROM system_config");
        EXPECT_EQ(app.get("/api/variant").body, variant_body(c.env_says_disabled));
        // Puts the row back for the next case, whose UPDATE would otherwise match nothing and
        // change nothing without an error.
        exec(app, "INSERT INTO system_config (id) VALUES (1)");
    }
}

// With the variable unset, the true can only come from the row a new database starts with.
TEST(VariantReport, FreshDatabaseSaysDisabled) {
    test::ScopedEnv env;
    env.unset("ZUB_DISABLE_VANTOR");
    test::AppFixture app;
    EXPECT_EQ(app.get("/api/variant").body, variant_body(true));
}

TEST(SimModeReport, JudgesBothStoredSettingsExactly) {
    struct Case {
        const char* connection_type;
        const char* camera_type;
        const char* body;
    };
    // Either udp or rtp alone turns simulation on. The words must match exactly: RTP in capitals
    // or with a leading space does not count, unlike the forgiving variant switch.
    const Case cases[] = {
        {"udp", "rpicam", R"({"camera_rtp":false,"sim_mode":true,"telemetry_udp":true})"},
        {"serial", "rtp", R"({"camera_rtp":true,"sim_mode":true,"telemetry_udp":false})"},
        {"udp", "rtp", R"({"camera_rtp":true,"sim_mode":true,"telemetry_udp":true})"},
        {"serial", "test", R"({"camera_rtp":false,"sim_mode":false,"telemetry_udp":false})"},
        {"tcp", "test", R"({"camera_rtp":false,"sim_mode":false,"telemetry_udp":false})"},
        {"tcp", "RTP", R"({"camera_rtp":false,"sim_mode":false,"telemetry_udp":false})"},
        {"tcp", " rtp", R"({"camera_rtp":false,"sim_mode":false,"telemetry_udp":false})"},
    };
    test::AppFixture app;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.connection_type) + "/" + c.camera_type);
        exec(app, fmt::format("UPDATE telemetry_config SET connection_type = '{}'", c.connection_type));
        exec(app, fmt::format("UPDATE camera_config SET camera_type = '{}'", c.camera_type));
        const auto reply = app.get("/api/sim-mode");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(SimModeReport, MissingRowsMeanNoSimulation) {
    test::AppFixture app;
    // Both settings first say simulation, so each false below can only come from the deleted row.
    exec(app, "UPDATE telemetry_config SET connection_type = 'udp'; UPDATE camera_config SET camera_type = 'rtp'");
    exec(app, "DELETE FROM telemetry_config");
    EXPECT_EQ(app.get("/api/sim-mode").body, R"({"camera_rtp":true,"sim_mode":true,"telemetry_udp":false})");
    exec(app, "DELETE FROM camera_config");
    EXPECT_EQ(app.get("/api/sim-mode").body, R"({"camera_rtp":false,"sim_mode":false,"telemetry_udp":false})");
}

}  // namespace
}  // namespace brix
