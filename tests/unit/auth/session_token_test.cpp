/*
 * Tests the signed session token from both sides: what encode_claims writes and what decode_claims
 * and verify_jwt accept. Expected tokens are built here with OpenSSL's HMAC and a separate
 * base64url helper, so that an error shared by the encoder and decoder cannot hide itself. The
 * same builder makes well-signed tokens with odd headers or payloads, which shows that a correct
 * signature alone is not enough. A manual clock, fixed at kNow, puts expiry, the 60 s leeway and
 * wall clock corrections on exact seconds.
 */
#include "auth/session_token.hpp"

#include <gtest/gtest.h>

#include "support/reference_base64url.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/manual_clock.hpp"

namespace brix::auth {
namespace {

using namespace std::chrono_literals;

// The literal exp values in the payload texts are worked out from this second and must change with
// it.
constexpr std::uint64_t kNow = 1'700'000'000;
const JwtSecret kSecret("0123456789abcdef0123456789abcdef-session");

std::string openssl_hmac(const EVP_MD* md, std::string_view key, std::string_view message) {
    // Sized for the longest digest OpenSSL has, since callers choose the digest; HMAC reports the
    // length really used.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    return std::string(reinterpret_cast<const char*>(mac), length);
}

// A token with any header and payload text, signed with the given digest.
std::string forge(std::string_view header, std::string_view payload, const EVP_MD* md = EVP_sha256(),
                  std::string_view key = kSecret.bytes()) {
    // The signature covers the encoded parts and the dot between them, not the raw texts.
    std::string input = test::openssl_base64url(header) + "." + test::openssl_base64url(payload);
    return input + "." + test::openssl_base64url(openssl_hmac(md, key, input));
}

// The member order matters, as the encoder's output is compared with this text byte for byte.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

class SessionTokenTest : public testing::Test {
protected:
    test::ManualClock clock_{Clock::System{std::chrono::seconds(kNow)}};

    // Uses the test's own secret, the standard validation rules and clock_, so moving clock_
    // changes what is accepted.
    std::optional<Claims> decode(std::string_view token) const {
        return decode_claims(token, kSecret, jwt_validation(), clock_);
    }
};

TEST_F(SessionTokenTest, EncodesTheFixedLayoutAndReadsItBack) {
    // iss and aud are left unset here, and the expected payload shows the fixed values that they
    // take.
    const Claims claims{.sub = "default-admin",
                        .username = "admin",
                        .role = "admin",
                        .exp = kNow + 86400,
                        .token_version = -3,
                        .must_change_password = true};
    const auto token = encode_claims(claims, kSecret);
    ASSERT_TRUE(token.has_value()) << token.error();

    const std::string payload =
        R"({"sub":"default-admin","username":"admin","role":"admin","exp":1700086400,"iss":"zub",)"
        R"("aud":"zub-api","token_version":-3,"must_change_password":true})";
    // Equality pins the order of members, the absence of spaces and padding, and the signature. A
    // negative token_version must keep its sign.
    EXPECT_EQ(*token, forge(kHeader, payload));
    // A literal start keeps the header fixed even if the local helper and the encoder should
    // change alike.
    EXPECT_TRUE(token->starts_with("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."));
    EXPECT_EQ(decode(*token), claims);
}

TEST_F(SessionTokenTest, EncodingRefusesTextThatIsNotUtf8) {
    // The byte 0xFF never occurs in UTF-8, so the name cannot be written as JSON text and the call
    // returns an error.
    EXPECT_FALSE(encode_claims({.sub = "u1", .username = "ann\xFF", .role = "admin"}, kSecret).has_value());
}

// The payload text of a token for user u1, from its members after sub, username and role.
std::string payload(std::string_view members) {
    // The text is pasted in unchecked, so a case can leave out, repeat or mistype members at will.
    return R"({"sub":"u1","username":"ann","role":"admin",)" + std::string(members) + "}";
}

// exp lies 100 s after kNow, so cases built on this text can fail only for what they add or
// change.
constexpr std::string_view kValidRest =
    R"("exp":1700000100,"iss":"zub","aud":"zub-api","token_version":2,"must_change_password":false)";

TEST_F(SessionTokenTest, PayloadCases) {
    struct Case {
        std::string name;
        std::string members;
        bool accepted;
    };
    const std::string rest(kValidRest);
    // With kNow at 1700000000, the lowest exp accepted is kNow - 60 = 1699999940. The highest is
    // kNow + 86400 + 3600 + 60 = 1700090060: a lifetime, an hour and the leeway. The largest
    // 64-bit exp would become a small number if the leeway were simply added to it. iss and aud
    // may be absent, but if present must be exactly the expected text.
    const Case cases[] = {
        {"valid", rest, true},
        {"expired 59 s ago", R"("exp":1699999941,"token_version":2,"must_change_password":false)", true},
        {"expired 60 s ago", R"("exp":1699999940,"token_version":2,"must_change_password":false)", true},
        {"expired 61 s ago", R"("exp":1699999939,"token_version":2,"must_change_password":false)", false},
        // A session lasts a day; a token ending later than the clock's correction allows was
        // issued by a clock that ran ahead.
        {"exp a lifetime, an hour and the leeway ahead",
         R"("exp":1700090060,"token_version":2,"must_change_password":false)", true},
        {"exp one second further", R"("exp":1700090061,"token_version":2,"must_change_password":false)", false},
        {"largest exp does not wrap", R"("exp":18446744073709551615,"token_version":2,"must_change_password":false)",
         false},
        {"no iss and no aud", R"("exp":1700000100,"token_version":2,"must_change_password":false)", true},
        {"other iss", R"("exp":1700000100,"iss":"zubx","token_version":2,"must_change_password":false)", false},
        {"other aud", R"("exp":1700000100,"aud":"api","token_version":2,"must_change_password":false)", false},
        {"aud as array", R"("exp":1700000100,"aud":["zub-api"],"token_version":2,"must_change_password":false)", false},
        {"iss null", R"("exp":1700000100,"iss":null,"token_version":2,"must_change_password":false)", false},
        {"nbf in the future is ignored", rest + R"(,"nbf":1800000000)", true},
        {"unknown members are ignored", rest + R"(,"x":{"y":[1,2]})", true},
        {"no token_version", R"("exp":1700000100,"must_change_password":false)", false},
        {"no must_change_password", R"("exp":1700000100,"token_version":2)", false},
        {"must_change_password as number", R"("exp":1700000100,"token_version":2,"must_change_password":0)", false},
        {"token_version as text", R"("exp":1700000100,"token_version":"2","must_change_password":false)", false},
        {"token_version beyond signed 64 bits",
         R"("exp":1700000100,"token_version":9223372036854775808,"must_change_password":false)", false},
        {"no exp", R"("token_version":2,"must_change_password":false)", false},
        {"negative exp", R"("exp":-1,"token_version":2,"must_change_password":false)", false},
        {"fractional exp", R"("exp":1700000100.5,"token_version":2,"must_change_password":false)", false},
        {"exp as text", R"("exp":"1700000100","token_version":2,"must_change_password":false)", false},
        {"repeated member", rest + R"(,"role":"readonly")", false},
        {"repeated member in a nested object", rest + R"(,"x":{"a":1,"a":2})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(forge(kHeader, payload(c.members))).has_value(), c.accepted) << c.name;
    }
    // payload() always writes a sub and a role in text form, so these two payloads are put
    // together by hand.
    const auto no_sub = R"({"username":"ann","role":"admin",)" + rest + "}";
    const auto role_number = R"({"sub":"u1","username":"ann","role":1,)" + rest + "}";
    EXPECT_FALSE(decode(forge(kHeader, no_sub)).has_value());
    EXPECT_FALSE(decode(forge(kHeader, role_number)).has_value());
}

TEST_F(SessionTokenTest, HeaderSignatureAndFormatCases) {
    struct Case {
        std::string name;
        std::string token;
        bool accepted;
    };
    const auto good = payload(kValidRest);
    // Ends with a dot and an empty third part, the form of a token that claims to need no
    // signature.
    const auto unsigned_none = test::openssl_base64url(R"({"alg":"none"})") + "." + test::openssl_base64url(good) + ".";
    // Except where the signature or the format is the point, each token is signed correctly for
    // its own text, so a refusal comes from the header or payload check. The algorithm must be
    // exactly HS256: a matching HS384 pair is refused like a mixed one. Padding after the
    // signature is refused although the characters before it are valid.
    const Case cases[] = {
        {"valid", forge(kHeader, good), true},
        {"typ is not checked", forge(R"({"typ":"jwt","alg":"HS256"})", good), true},
        {"alg none, signed", forge(R"({"typ":"JWT","alg":"none"})", good), false},
        {"alg none, unsigned", unsigned_none, false},
        {"HS384", forge(R"({"typ":"JWT","alg":"HS384"})", good, EVP_sha384()), false},
        {"HS256 header, HS384 signature", forge(kHeader, good, EVP_sha384()), false},
        {"no alg", forge(R"({"typ":"JWT"})", good), false},
        {"repeated alg", forge(R"({"typ":"JWT","alg":"none","alg":"HS256"})", good), false},
        {"header is an array", forge(R"(["HS256"])", good), false},
        {"payload is not JSON", forge(kHeader, "sub=u1"), false},
        {"payload with trailing text", forge(kHeader, good + "x"), false},
        {"payload is an array", forge(kHeader, "[" + good + "]"), false},
        {"other secret", forge(kHeader, good, EVP_sha256(), "another-secret-another-secret-xx"), false},
        {"padded signature", forge(kHeader, good) + "=", false},
        {"two parts", test::openssl_base64url(kHeader) + "." + test::openssl_base64url(good), false},
        {"four parts", forge(kHeader, good) + ".x", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.token).has_value(), c.accepted) << c.name;
    }
}

TEST_F(SessionTokenTest, MissingIssuerAndAudienceReadAsTheFixedValues) {
    // The payload names neither iss nor aud, and the decoded claims still have to carry both.
    const auto claims =
        decode(forge(kHeader, payload(R"("exp":1700000100,"token_version":-1,"must_change_password":true)")));
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(claims->iss, "zub");
    EXPECT_EQ(claims->aud, "zub-api");
    EXPECT_EQ(claims->token_version, -1);
    EXPECT_TRUE(claims->must_change_password);
}

TEST_F(SessionTokenTest, AnyChangeToASignedTokenIsRefused) {
    const auto token = *encode_claims({.sub = "u1", .username = "ann", .role = "readonly", .exp = kNow + 100}, kSecret);
    // Makes sure that the untouched token is accepted, or the refusals below would prove nothing.
    ASSERT_TRUE(decode(token).has_value());
    for (std::size_t i = 0; i < token.size(); ++i) {
        // The dots only separate the parts; a wrong number of parts is covered by the format
        // cases.
        if (token[i] == '.') continue;
        std::string tampered = token;
        // Replacing A by B and everything else by A makes sure that the character really changes
        // and stays within the base64url alphabet, so a refusal cannot come from a foreign
        // character.
        tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(decode(tampered).has_value()) << "changed at " << i;
    }
}

TEST_F(SessionTokenTest, VerifyGivesTheOneRefusal) {
    // exp equals kNow, so the first call already relies on the leeway.
    const auto good = forge(kHeader, payload(R"("exp":1700000000,"token_version":2,"must_change_password":false)"));
    EXPECT_TRUE(verify_jwt(good, kSecret, clock_).has_value());
    // One second past the 60 s leeway, the same token is refused.
    clock_.advance(61s);
    const auto refused = verify_jwt(good, kSecret, clock_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Invalid or expired token");
    // A malformed token gets the same words as an expired one, so the answer does not tell the
    // cases apart.
    EXPECT_EQ(verify_jwt("garbage", kSecret, clock_).error(), "Invalid or expired token");
}

TEST_F(SessionTokenTest, ASessionSignedInWhileTheClockWasAheadEndsWithTheCorrection) {
    // Signed in while the wall clock ran a day ahead; then time arrives and sets it right.
    const auto ahead = clock_.system_now() + std::chrono::hours(24);
    // Issued at kNow + 86400, the token ends at kNow + 172800. On the corrected clock the latest
    // exp allowed is kNow + 90060, so it is refused although it has not expired.
    const auto token = *encode_claims(
        {.sub = "u1", .username = "ann", .role = "admin", .exp = unix_seconds(token_expiry(ahead))}, kSecret);
    test::ManualClock on_the_ahead_clock(ahead);
    // By the clock that issued it the token is in order, so the refusal below comes from the
    // correction alone.
    EXPECT_TRUE(decode_claims(token, kSecret, jwt_validation(), on_the_ahead_clock).has_value());
    EXPECT_FALSE(decode(token).has_value()) << "it would stay valid two days";
}

TEST_F(SessionTokenTest, AClockSetBackAnHourKeepsTheSessionsSignedBefore) {
    const auto token = *encode_claims(
        {.sub = "u1", .username = "ann", .role = "admin", .exp = unix_seconds(token_expiry(clock_.system_now()))},
        kSecret);
    // Set back an hour, the clock allows an exp up to kNow - 3600 + 90060 = kNow + 86460, and the
    // token's kNow + 86400 fits.
    test::ManualClock set_back(clock_.system_now() - std::chrono::hours(1));
    EXPECT_TRUE(decode_claims(token, kSecret, jwt_validation(), set_back).has_value());
    // Another 61 s back the limit is kNow + 86399, one second short of the token's exp.
    test::ManualClock set_back_further(clock_.system_now() - std::chrono::hours(1) - std::chrono::seconds(61));
    EXPECT_FALSE(decode_claims(token, kSecret, jwt_validation(), set_back_further).has_value());
}

TEST(SessionLifetime, IsOneDay) {
    const auto issued = Clock::System(std::chrono::seconds(kNow));
    // The upper limit on exp and the cookie's Max-Age of 86400 assume this same length.
    EXPECT_EQ(token_expiry(issued) - issued, std::chrono::seconds(86400));
}

}  // namespace
}  // namespace brix::auth
