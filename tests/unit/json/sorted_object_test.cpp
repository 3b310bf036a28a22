/*
 * Passes the same nine members to sorted_object in 50 shuffled orders and expects ascending keys
 * each time, then checks the serialized text of a nested object.
 */
#include "json/sorted_object.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <random>

namespace brix::json {
namespace {

TEST(SortedObject, MembersInAscendingByteOrderWhateverTheInputOrder) {
    std::vector<std::string> names = {"b", "a", "B", "_x", "aa", "\xc3\xa9", "a b", "Z", "0"};
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::ranges::shuffle(names, random);
        std::vector<Member> members;
        for (const auto& name : names) members.emplace_back(name, boost::json::value(name.size()));
        const auto object = sorted_object(std::move(members));
        ASSERT_EQ(object.size(), names.size());
        std::string previous;
        for (const auto& member : object) {
            const std::string key(member.key());
            // Strictly less, so a repeated key fails as well as a wrong order. Compared as signed
            // bytes, the name 0xC3 0xA9 would come first instead of last.
            EXPECT_LT(previous, key);  // std::string compares bytes as unsigned
            previous = key;
        }
    }
    EXPECT_EQ(boost::json::serialize(sorted_object({{"z", 1}, {"a", sorted_object({{"y", 2}, {"b", 3}})}})),
              R"({"a":{"b":3,"y":2},"z":1})");
}

}  // namespace
}  // namespace brix::json
