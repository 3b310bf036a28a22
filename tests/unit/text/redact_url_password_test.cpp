#include "text/redact_url_password.hpp"

#include <gtest/gtest.h>

namespace brix::text {
namespace {

TEST(RedactUrlPassword, HidesOnlyThePasswordOfEachAuthority) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"https://u:p@h/path", "https://u:***@h/path"},
        {"://u:p@h", "://u:***@h"},
        {"://u@h", "://u@h"},
        {"http://h:8080/x", "http://h:8080/x"},
        {"a://u:p:q@h@i b", "a://u:***@i b"},  // the last '@' ends the user part
        {"x://u:p@h?q=://v:w@k", "x://u:***@h?q=://v:***@k"},
        {"x://h/u:p@k", "x://h/u:p@k"},  // '@' past the authority's end is not user info
        {"one x://a:b@c two y://d:e@f", "one x://a:***@c two y://d:***@f"},
        {"x://a:b\n@c", "x://a:b\n@c"},
        {"no url here", "no url here"},
        {"", ""},
        {"://", "://"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url_password(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brix::text
