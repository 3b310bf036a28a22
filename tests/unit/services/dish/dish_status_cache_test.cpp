/*
 * Checks how long a stored dish status document may be served again and which cache members it
 * carries. A test stores an entry with a key and a poll time, then asks for it with a key and a
 * current time, both passed in as plain numbers, so no test waits on a real clock. The lifetime
 * follows from the document's own reachable member: 8 seconds when true, otherwise 30.
 */
#include "services/dish/dish_status_cache.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "json/json_text.hpp"

namespace brix::starlink {
namespace {

boost::json::value answered(bool reachable) {
    // Keys are deliberately out of order, so the sorting test has something to sort.
    boost::json::value document = {{"reachable", reachable}, {"zeta", 1}, {"alpha", 2}};
    annotate_cache(document, /*cached=*/false, 0);
    return document;
}

TEST(DishStatusCache, ReachableAnswersLiveEightSecondsOthersThirty) {
    const struct {
        bool reachable;
        // The limit is inclusive: a reachable answer aged 8 still hits and one aged 9 misses.
        std::uint64_t age;
        bool hit;
    } cases[] = {{true, 0, true}, {true, 8, true}, {true, 9, false}, {false, 30, true}, {false, 31, false}};
    for (const auto& c : cases) {
        DishStatusCache cache;
        cache.store({.endpoints_key = "k", .status = answered(c.reachable), .polled_at_unix = 100});
        const auto served = cache.fresh("k", 100 + c.age);
        ASSERT_EQ(served.has_value(), c.hit) << c.reachable << " " << c.age;
        if (!served) continue;
        EXPECT_TRUE(served->at("cached").as_bool());
        EXPECT_EQ(served->at("cache_age_secs").as_uint64(), c.age);
        EXPECT_EQ(served->at("cache_ttl_secs").as_uint64(), c.reachable ? 8u : 30u);
        EXPECT_FALSE(served->at("cache_stale").as_bool());
    }
}

TEST(DishStatusCache, AnotherEndpointListMissesAndAClockBeforeTheEntryCountsAsAgeZero) {
    DishStatusCache cache;
    EXPECT_FALSE(cache.fresh("k", 100));
    cache.store({.endpoints_key = "a,b", .status = answered(true), .polled_at_unix = 100});
    EXPECT_FALSE(cache.fresh("a", 100));
    // Keys must match exactly; one trailing blank is enough to miss.
    EXPECT_FALSE(cache.fresh("a,b ", 100));
    // The clock reads 50 seconds before the poll. Plain unsigned subtraction would wrap to a huge
    // age and miss.
    const auto served = cache.fresh("a,b", 50);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->at("cache_age_secs").as_uint64(), 0u);
}

TEST(DishStatusCache, ServedCopiesLeaveTheEntryAsStored) {
    DishStatusCache cache;
    cache.store({.endpoints_key = "k", .status = answered(true), .polled_at_unix = 100});
    ASSERT_TRUE(cache.fresh("k", 105));
    const auto entry = cache.try_read();
    ASSERT_TRUE(entry);
    // The served copy was marked as cached, the stored document must not be.
    EXPECT_FALSE(entry->status.at("cached").as_bool());
    EXPECT_EQ(entry->polled_at_unix, 100u);
    cache.store({.endpoints_key = "other", .status = answered(false), .polled_at_unix = 200});
    EXPECT_EQ(cache.try_read()->endpoints_key, "other");
}

TEST(CacheMembers, AreSortedIntoTheObjectAndStaleOnlyPastTheTtl) {
    auto document = answered(true);
    EXPECT_EQ(json::to_text(document),
              R"({"alpha":2,"cache_age_secs":0,"cache_stale":false,"cache_ttl_secs":8,"cached":false,)"
              R"("reachable":true,"zeta":1})");
    annotate_cache(document, true, 9);
    EXPECT_TRUE(document.at("cache_stale").as_bool());
    // The text "true" is not a boolean, so it gets the longer lifetime, as does a document that is
    // not an object.
    EXPECT_EQ(cache_ttl_secs(boost::json::parse(R"({"reachable":"true"})")), 30u);
    EXPECT_EQ(cache_ttl_secs(boost::json::parse("[1]")), 30u);
    boost::json::value not_an_object = boost::json::parse("[1]");
    annotate_cache(not_an_object, true, 3);
    EXPECT_EQ(json::to_text(not_an_object), "[1]");
}

}  // namespace
}  // namespace brix::starlink
