#include "text/base64.hpp"

#include <gtest/gtest.h>

#include "text/redact_url_password.hpp"

namespace brix::text {
namespace {

TEST(Base64Strict, AcceptsOnlyTheCanonicalSpelling) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> bytes;  // nothing: refused
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zm9v\n", std::nullopt},  // trailing newline
        {"Zm 9v", std::nullopt},   // blank inside
        {"Zg=", std::nullopt},     // padding short
        {"Zg", std::nullopt},      // padding missing
        {"Zm8", std::nullopt},
        {"Zh==", std::nullopt},  // spare bits set
        {"Zm9=", std::nullopt},
        {"Z===", std::nullopt},      // one symbol cannot make a byte
        {"Zg==Zg==", std::nullopt},  // padding in the middle
        {"Zm-v", std::nullopt},      // url alphabet
        {"Zm_v", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = base64_decode_strict(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
    EXPECT_EQ(base64_decode_strict("Zm9v\n").error(), "invalid input length 5");
    EXPECT_EQ(base64_decode_strict("Zh==").error(), "invalid last symbol h at offset 1");
}

TEST(RedactUrlPassword, HidesOnlyThePassword) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://u:secret@host/p?q#f", "https://u:***@host/p?q#f"},
        {"http://u:p@ss@host:8080/x", "http://u:***@host:8080/x"},
        {"https://user@host/x", "https://user@host/x"},
        {"https://host/a:b@c", "https://host/a:b@c"},  // "@" in the path is not user information
        {"https://:pw@host", "https://:***@host"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_url_password(in), out) << in;
}

}  // namespace
}  // namespace brix::text
