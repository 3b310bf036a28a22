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
    std::optional<std::int32_t> limit;
    std::vector<Endpoint> endpoints;
    double ratio = 0;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (name, enabled, limit, endpoints, ratio))

TEST(RecordReader, DecodesDeclaredRecords) {
    const auto settings = read_record<Settings>(
        R"({"name":"a","enabled":true,"endpoints":[{"host":"h","port":14550}],"ratio":1})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->name, "a");
    EXPECT_TRUE(settings->enabled);
    EXPECT_FALSE(settings->limit);
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].port, 14550);
    EXPECT_EQ(settings->ratio, 1.0);
    EXPECT_FALSE(read_record<Settings>(R"({"name":"a","enabled":true,"endpoints":[],"ratio":0,"limit":null})")->limit);
}

TEST(RecordReader, StrictErrorsWithLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string base = R"("enabled":true,"endpoints":[],"ratio":0)";
    const Case cases[] = {
        {"{\"name\":1," + base + "}", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {"{\"name\":\"a\",\n\"enabled\":\"yes\",\"endpoints\":[],\"ratio\":0}",
         "invalid type: string, expected a boolean at line 2 column 15"},
        {"{\"name\":\"a\",\"name\":\"b\"," + base + "}", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"a\",\"extra\":1," + base + "}", "unknown field `extra` at line 1 column " +
                                                        std::to_string(22 + base.size() + 1)},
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

}  // namespace
}  // namespace brix::json
