#include "services/network/ddns_text.hpp"

#include <gtest/gtest.h>

#include "text/control_characters.hpp"

namespace brix::ddns {
namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(DdnsText, PercentEncodeKeepsOnlyUnreservedBytes) {
    const Case cases[] = {
        {"my host.example~x_y-z", "my%20host.example~x_y-z"},
        {"a&b=c?d/e", "a%26b%3Dc%3Fd%2Fe"},
        {"\xC3\xA9", "%C3%A9"},  // each byte of a character
        {"%", "%25"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(DdnsText, CurlConfigValueStaysOneQuotedLine) {
    const Case cases[] = {
        {R"(pa"ss)", R"(pa\"ss)"},
        {R"(back\slash)", R"(back\\slash)"},
        {"line\nfeed\r\ttab", "linefeedtab"},
        {"next\u0085line", "nextline"},            // C1 control: two bytes, both gone
        {"\u00A0nbsp\u00E9", "\u00A0nbsp\u00E9"},  // the characters after the C1 range stay
        {std::string("nul\0del\x7F", 8), "nuldel"},
        {"\xC2", "\uFFFD"},  // a cut character is repaired, not half-copied
    };
    for (const auto& c : cases) EXPECT_EQ(escape_curl_config(c.in), c.out) << c.in;
}

TEST(DdnsText, RedactSecretsRunsItsThreePasses) {
    struct SecretCase {
        std::string in;
        std::vector<std::string> secrets;
        std::string out;
    };
    const SecretCase cases[] = {
        // the secrets themselves, in list order; an empty one is skipped
        {"good 1.2.3.4 hunter2 hunter2", {"hunter2"}, "good 1.2.3.4 *** ***"},
        {"user:pw", {"", "pw", "user"}, "***:***"},
        {"nothing to hide", {""}, "nothing to hide"},
        // key=value, any letter case, at a word start only
        {"token=abc&ip=1", {}, "token=***&ip=1"},
        {"PassWord=x y", {}, "PassWord=*** y"},
        {"api_key=k'q", {}, "api_key=***'q"},
        {"apikey=k\"q", {}, "apikey=***\"q"},
        {"secret=s\tpass=p\nauth=a\rkey=k", {}, "secret=***\tpass=***\nauth=***\rkey=***"},
        {"mytoken=abc x_key=1 9key=2", {}, "mytoken=abc x_key=1 9key=2"},
        {"-token=abc", {}, "-token=***"},
        {"token= next", {}, "token= next"},  // an empty value stays empty
        {"token=", {}, "token="},
        {"tokens=abc key", {}, "tokens=abc key"},
        // URL user information
        {"see https://u:p@host/x", {}, "see https://u:***@host/x"},
        {"://u:p@h", {}, "://u:***@h"},
        {"://u@h", {}, "://u@h"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, c.secrets), c.out) << c.in;
}

TEST(ControlCharacters, RemovedAsWholeCharacters) {
    EXPECT_EQ(text::remove_control_characters("a\nb\u0085c\u009Fd\u00A0"), "abcd\u00A0");
    EXPECT_EQ(text::remove_control_characters("\xFF"), "\uFFFD");
}

}  // namespace
}  // namespace brix::ddns
