/*
 * Covers how the endpoint setting becomes a list, how that list becomes a cache key, and which raw
 * queries ask for a refresh. Blank pieces are dropped, and if nothing remains the default list is
 * used.
 */
#include "services/dish/endpoint_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brix::starlink {
namespace {

const std::vector<std::string> kDefault{"http://192.168.100.1:9200", "http://dishy.starlink.com:9200"};

TEST(EndpointList, PiecesAreTrimmedAndKeptInOrderWithRepeats) {
    // Trimming also covers Unicode blanks such as the no-break space and the em space. Repeats
    // stay, so the key built from the list shows them too.
    const struct {
        std::optional<std::string> setting;
        std::vector<std::string> endpoints;
    } cases[] = {
        {std::nullopt, kDefault},
        {"", kDefault},
        {" , ,\t,\u00a0, ", kDefault},
        {" http://127.0.0.1:1 ,\thttp://[::1]:2\u2003", {"http://127.0.0.1:1", "http://[::1]:2"}},
        {"http://a:1,,http://a:1,", {"http://a:1", "http://a:1"}},
        {"http://b:9200", {"http://b:9200"}},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_list(c.setting), c.endpoints) << c.setting.value_or("(unset)");
}

TEST(EndpointList, KeyJoinsWithCommasWithoutBlanks) {
    EXPECT_EQ(endpoints_key(endpoint_list(" http://127.0.0.1:1 , http://127.0.0.1:2 ")),
              "http://127.0.0.1:1,http://127.0.0.1:2");
    EXPECT_EQ(endpoints_key(kDefault), "http://192.168.100.1:9200,http://dishy.starlink.com:9200");
}

TEST(RefreshFlag, OnlyExactRefreshPartsOfTheRawQueryBypassTheCache) {
    // The query is split at & alone and nothing is decoded: %31 is not read as 1, a semicolon does
    // not separate parts, and case and trailing blanks matter.
    const struct {
        std::string_view query;
        bool refresh;
    } cases[] = {
        {"refresh=1", true},   {"page=2&refresh=true", true}, {"refresh=true&x", true},
        {"", false},           {"refresh=yes", false},        {"refresh", false},
        {"REFRESH=1", false},  {"refresh=%31", false},        {"refresh=1 ", false},
        {"xrefresh=1", false}, {"refresh=10", false},         {"a=1;refresh=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(refresh_requested(c.query), c.refresh) << c.query;
}

}  // namespace
}  // namespace brix::starlink
