/*
 * Decodes JSON text into described structs with read_record and checks both the values and the
 * exact error text. The member list given to BOOST_DESCRIBE_STRUCT is what the reader matches
 * names against, and its order is the order shown in the unknown-field message. Settings exercises
 * the strict rules, with Endpoint as its nested record, while Tuning adds members that may be
 * absent. Errors are compared as whole strings, so a change in wording or in column counting fails
 * here.
 */
#include "json/record_reader.hpp"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace brix::json {
namespace {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};
BOOST_DESCRIBE_STRUCT(Endpoint, (), (host, port))

struct Settings {
    std::string name;
    bool enabled = false;
    // May be missing or null: both leave it empty, and no missing-field error results.
    std::optional<std::int32_t> limit;
    std::vector<Endpoint> endpoints;
    double ratio = 0;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (name, enabled, limit, endpoints, ratio))

TEST(RecordReader, DecodesDeclaredRecords) {
    const auto settings =
        read_record<Settings>(R"({"name":"a","enabled":true,"endpoints":[{"host":"h","port":14550}],"ratio":1})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->name, "a");
    EXPECT_TRUE(settings->enabled);
    EXPECT_FALSE(settings->limit);
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].port, 14550);
    // The text holds the integer 1, which a double accepts; the reverse, 1.5 for an integer, is
    // refused in the next test.
    EXPECT_EQ(settings->ratio, 1.0);
    EXPECT_FALSE(read_record<Settings>(R"({"name":"a","enabled":true,"endpoints":[],"ratio":0,"limit":null})")->limit);
}

TEST(RecordReader, StrictErrorsWithLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 39 bytes of valid members without braces or a name, so that a case can put its fault in
    // front of them.
    const std::string base = R"("enabled":true,"endpoints":[],"ratio":0)";
    // Columns count from 1. A wrong number is reported at the byte after it, the one that ends it:
    // in {"name":1, the 1 is column 9 and the comma column 10. A wrong string is reported at its
    // closing quote. Unknown and missing fields are reported at the closing brace, so the
    // unknown-field case with base gives 22 + 39 + 1 = 62.
    const Case cases[] = {
        {"{\"name\":1," + base + "}", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {"{\"name\":\"a\",\n\"enabled\":\"yes\",\"endpoints\":[],\"ratio\":0}",
         "invalid type: string, expected a boolean at line 2 column 15"},
        {"{\"name\":\"a\",\"name\":\"b\"," + base + "}", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"a\",\"extra\":1," + base + "}",
         "unknown field `extra`, expected one of `name`, `enabled`, `limit`, `endpoints`, `ratio` at line 1 column " +
             std::to_string(22 + base.size() + 1)},
        // The first fault in the text wins: a wrong type before an unknown member, an unknown
        // member before a missing one.
        {R"({"enabled":1,"extra":1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
        {R"({"extra":1,"enabled":1})",
         "unknown field `extra`, expected one of `name`, `enabled`, `limit`, `endpoints`, `ratio` at line 1 column 23"},
        {"{" + base + "}", "missing field `name` at line 1 column " + std::to_string(base.size() + 2)},
        {R"({"name":"a","enabled":true,"endpoints":[{"host":"h","port":70000}],"ratio":0})",
         "invalid value: integer `70000`, out of range at line 1 column 65"},
        {R"({"name":"a","enabled":true,"endpoints":[],"ratio":0,"limit":1.5})",
         "invalid type: floating point `1.5`, expected an integer at line 1 column 64"},
        {"[1]", "invalid type: sequence, expected a map at line 1 column 3"},
        {"{\"name\": tru}", "syntax error at line 1 column 13"},
    };
    for (const auto& c : cases) {
        const auto result = read_record<Settings>(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    EXPECT_TRUE(read_record<Settings>("{\"name\":\"a\",\"extra\":1," + base + "}", UnknownMembers::kIgnore));
}

struct Tuning {
    std::string name;
    std::int32_t port = 5600;
    std::string size = "medium";
    // Lists the members that may be absent; name is not among them and stays required.
    static constexpr std::array<std::string_view, 2> kDefaultedMembers{"port", "size"};
};
BOOST_DESCRIBE_STRUCT(Tuning, (), (name, port, size))

TEST(RecordReader, DefaultedMembersKeepTheirInitialValueOnlyWhenAbsent) {
    const auto absent = read_record<Tuning>(R"({"name":"a"})");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(absent->port, 5600);
    EXPECT_EQ(absent->size, "medium");
    const auto given = read_record<Tuning>(R"({"name":"a","port":1,"size":""})");
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given->port, 1);
    EXPECT_EQ(given->size, "");
    // A null counts as given, so it is a type error and does not select the default.
    EXPECT_EQ(read_record<Tuning>(R"({"name":"a","port":null})").error(),
              "invalid type: null, expected an integer at line 1 column 23");
    EXPECT_EQ(read_record<Tuning>(R"({"port":1})").error(), "missing field `name` at line 1 column 10");
}

}  // namespace
}  // namespace brix::json
