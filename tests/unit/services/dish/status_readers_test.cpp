#include "services/dish/status_readers.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace brix::starlink {
namespace {

using Texts = std::vector<std::string>;

TEST(StringList, KeepsOnlyTheStringElementsOfAnArray) {
    const auto list = boost::json::parse(R"(["a", 1, null, "b", ["c"]])");
    EXPECT_EQ(string_list(&list), (Texts{"a", "b"}));
    for (const auto* other : {R"("a")", R"({"a": "b"})", "null", "[]"}) {
        const auto value = boost::json::parse(other);
        EXPECT_EQ(string_list(&value), Texts{}) << other;
    }
    EXPECT_EQ(string_list(nullptr), Texts{});
}

TEST(CriticalRecommendations, TitleElseCodeOfTheExactlyCriticalItems) {
    const auto items = boost::json::parse(
        R"([{"severity": "critical", "title": "T"}, {"severity": "warn", "title": "W"},
            {"severity": "critical", "code": "C"}, {"severity": "critical", "title": 5, "code": "D"},
            {"severity": "Critical", "title": "X"}, "critical", {"severity": "critical"}])");
    EXPECT_EQ(critical_recommendations(items.as_array()), (Texts{"T", "C", "D"}));
}

}  // namespace
}  // namespace brix::starlink
