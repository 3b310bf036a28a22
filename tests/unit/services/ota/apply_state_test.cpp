#include "services/ota/apply_state.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brix::ota {
namespace {

TEST(ApplyState, AnOutcomeIsReadOnlyWhenWhole) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> text;  // outcome_text of what was read; nothing: nothing known
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"applied", R"({"version":"2025-03-01","result":"applied","reason":"","at":"2025-03-01T10:00:00Z"})",
         "applied 2025-03-01"},
        {"refused", R"({"version":"2025-03-01","result":"refused","reason":"signature","at":"t","extra":1})",
         "refused 2025-03-01: signature"},
        {"rolled back", R"({"version":"2025-03-01","result":"rolled_back","reason":"signal SIGSEGV","at":"t"})",
         "rolled back from 2025-03-01: signal SIGSEGV"},
        {"unknown result", R"({"version":"2025-03-01","result":"maybe","reason":"","at":"t"})", std::nullopt},
        {"missing member", R"({"version":"2025-03-01","result":"applied","at":"t"})", std::nullopt},
        {"cut short", R"({"version":"2025-03-01","result":"applied",)", std::nullopt},
        {"over the bound",
         R"({"version":"2025-03-01","result":"applied","reason":")" + std::string(20000, 'x') + R"(","at":"t"})",
         std::nullopt},
        {"not UTF-8", "{\"version\":\"\xff\",\"result\":\"applied\",\"reason\":\"\",\"at\":\"t\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        if (c.file) root.write("var/lib/zub-ota-apply/outcome.json", *c.file);
        const auto outcome = read_apply_outcome(Paths(root.path()));
        EXPECT_EQ(outcome ? std::optional(outcome_text(*outcome)) : std::nullopt, c.text);
    }
}

TEST(ApplyState, RefusedVersionsAreKnownByTheirLatestEntry) {
    test::TempDir root;
    const Paths paths(root.path());
    EXPECT_TRUE(read_refused_versions(paths).empty());
    root.write("var/lib/zub-ota-apply/refused.json", R"({"versions":[)"
                                                     R"({"version":"2025-03-01","reason":"exit status 1","at":"a"},)"
                                                     R"({"version":"2025-03-02","reason":"watchdog","at":"b"},)"
                                                     R"({"version":"2025-03-01","reason":"self-check","at":"c"}]})");
    const auto refused = read_refused_versions(paths);
    ASSERT_EQ(refused.size(), 3u);
    const auto found = find_refused(refused, "2025-03-01");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->reason, "self-check");
    EXPECT_EQ(found->at, "c");
    EXPECT_EQ(find_refused(refused, "2025-03-03"), std::nullopt);

    root.write("var/lib/zub-ota-apply/refused.json", R"({"versions":[{"version":"2025-03-01"}]})");
    EXPECT_TRUE(read_refused_versions(paths).empty());
}

}  // namespace
}  // namespace brix::ota
