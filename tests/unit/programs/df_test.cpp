/*
 * Runs parse_df_output over a table of outputs and compares either the two figures or the exact
 * error text.
 */
#include "programs/df.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace brix::programs {
namespace {

TEST(Df, ReadsTheFiguresOfTheLastNonBlankLine) {
    struct Case {
        std::string_view output;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> usage;
        std::string error;
    };
    // The last line with text decides. The second case takes carriage returns, plus signs and a
    // trailing word and gives 7 and 8. In the fourth, 512 fills the size and no second field is
    // left, so the error concerns the available figure.
    const Case cases[] = {
        {"1B-blocks   Avail\n  512 256\n\n", std::pair<std::uint64_t, std::uint64_t>{512, 256}, ""},
        {"x\r\n+7\t+8 extra\r\n", std::pair<std::uint64_t, std::uint64_t>{7, 8}, ""},
        {"1B-blocks   Avail\n", std::nullopt, "df size unparseable: 1B-blocks   Avail"},
        {"h\n512\n", std::nullopt, "df avail unparseable: 512"},
        {" \n\n", std::nullopt, "df output empty"},
    };
    for (const auto& c : cases) {
        auto usage = parse_df_output(c.output);
        if (c.usage) {
            ASSERT_TRUE(usage) << usage.error();
            EXPECT_EQ(usage->size_bytes, c.usage->first);
            EXPECT_EQ(usage->avail_bytes, c.usage->second);
        } else {
            ASSERT_FALSE(usage);
            EXPECT_EQ(usage.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace brix::programs
