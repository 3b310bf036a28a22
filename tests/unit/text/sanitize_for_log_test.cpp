#include "text/sanitize_for_log.hpp"

#include <gtest/gtest.h>

namespace brix::text {
namespace {

TEST(SanitizeForLog, ReplacesEveryControlCharacterAndKeepsTheRest) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"bob\r\nINFO forged line", "bob??INFO forged line"},
        {"a\tb", "a?b"},
        {std::string_view("\0x\x1F\x7F", 4), "?x??"},
        {"caf\xC3\xA9 \xE2\x86\x92", "caf\xC3\xA9 \xE2\x86\x92"},  // accents and arrows stay
        {"a\xC2\x85z\xC2\x80\xC2\x9F", "a?z??"},                   // C1 controls, NEL included
        {"\xC2\xA0\xE2\x80\x8B", "\xC2\xA0\xE2\x80\x8B"},          // no-break space, zero-width space stay
        {"x\xFFy", "x\xEF\xBF\xBDy"},                              // broken UTF-8 is repaired
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_for_log(c.in), c.out) << testing::PrintToString(std::string(c.in));
    }
}

}  // namespace
}  // namespace brix::text
