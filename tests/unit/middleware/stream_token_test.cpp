/*
 * Mints and verifies stream tokens against a manual clock and an in-memory user table. A token
 * reads subject.expiry.session-expiry.signature, and the signature also covers the scope and the
 * user's token version, neither of which is in the text. Verification therefore looks the user up
 * on each call, so a changed version, a changed role or a deleted user ends tokens already handed
 * out. The signed message is rebuilt here with OpenSSL directly, which pins the token format
 * itself and not just that minting and verifying agree. The last tests cover how the lifetime
 * setting is parsed, limited and logged.
 */
#include "middleware/stream_token.hpp"

#include <gtest/gtest.h>

#include <map>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace brix::middleware {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000;
// The expiry of the session the tokens below were minted by.
constexpr std::uint64_t kSessionExpiry = kNow + 3600;
const JwtSecret kSecret("0123456789abcdef0123456789abcdef-streams");

// Hex HMAC-SHA-256 straight from OpenSSL, to check the signed message independently.
std::string openssl_hmac_hex(std::string_view message, std::string_view key = kSecret.bytes()) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xAF becomes "af"; the 32-byte MAC gives 64 digits.
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[mac[i] >> 4];
        hex += kDigits[mac[i] & 0xF];
    }
    return hex;
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Holds the clock, the user table and the lookup that the verifier calls. Tests change users_ or
// clock_ between calls to play out a logout, a demotion or the passing of time.
class StreamTokenTest : public testing::Test {
protected:
    // Members are initialized before this body runs, so long_subject_ is ready here although it is
    // declared further down. The three users cover an admin, a read-only user whose version is 0,
    // and a subject of the greatest accepted length.
    StreamTokenTest() {
        users_["default-admin"] = {.token_version = 4, .role = "admin"};
        users_["viewer-1"] = {.token_version = 0, .role = "readonly"};
        users_[long_subject_] = {.token_version = 1, .role = "admin"};
    }

    // A token for a known user, with the expiry written as given and signed for `signed_expiry`.
    std::string token(std::string_view subject, std::string_view expiry_text, std::uint64_t signed_expiry,
                      std::string_view scope_prefix = "hls:", std::uint64_t session_expiry = kSessionExpiry) const {
        // at() throws for an unknown subject, so cases with made-up users have to spell out their
        // token by hand.
        const auto version = users_.at(std::string(subject)).token_version;
        // The message uses the number signed_expiry while the token carries expiry_text. That lets
        // a case write "+1700000060" over a signature for 1700000060, or put a different expiry in
        // the text than the one signed.
        const std::string message = std::string(scope_prefix) + std::string(subject) + ":" +
                                    std::to_string(signed_expiry) + ":" + std::to_string(session_expiry) + ":" +
                                    std::to_string(version);
        return std::string(subject) + "." + std::string(expiry_text) + "." + std::to_string(session_expiry) + "." +
               openssl_hmac_hex(message);
    }
    std::string token(std::string_view subject, std::uint64_t expiry) const {
        return token(subject, std::to_string(expiry), expiry);
    }

    // The subject when accepted, else the reason.
    std::expected<std::string, std::string> verify(std::string_view text, StreamScope scope = StreamScope::kHls,
                                                   StreamTokenLapse lapse = StreamTokenLapse::kRefused) {
        auto holder = verify_stream_token(kSecret, text, scope, lookup_, clock_, lapse);
        if (!holder) return std::unexpected(holder.error());
        return holder->subject;
    }
    std::string mint(std::string_view subject, StreamScope scope = StreamScope::kHls,
                     std::uint64_t session_expiry = kSessionExpiry) const {
        // Signs with the version the table holds at this moment; a later change to users_ does not
        // touch the minted text.
        return mint_stream_token(kSecret, subject, users_.at(std::string(subject)).token_version, session_expiry, scope,
                                 clock_);
    }

    test::ManualClock clock_{Clock::System{std::chrono::seconds(kNow)}};
    std::string long_subject_ = std::string(128, 's');
    // std::less<> lets find() take the string_view from the lookup without building a std::string.
    std::map<std::string, StreamTokenSubject, std::less<>> users_;
    // Captures this and reads users_ at call time, so edits made after minting are seen by the
    // next verification.
    StreamTokenLookup lookup_ = [this](std::string_view subject) -> std::optional<StreamTokenSubject> {
        auto it = users_.find(subject);
        if (it == users_.end()) return std::nullopt;
        return it->second;
    };
};

TEST_F(StreamTokenTest, MintsSubjectExpiriesAndSignatureOverScopeAndTokenVersion) {
    const auto expiry = std::to_string(kNow + stream_token_ttl());
    const auto session = std::to_string(kSessionExpiry);
    const auto minted = mint("default-admin");
    // The version, 4 for this user, closes the signed message but does not appear in the token.
    EXPECT_EQ(minted, "default-admin." + expiry + "." + session + "." +
                          openssl_hmac_hex("hls:default-admin:" + expiry + ":" + session + ":4"));
    EXPECT_EQ(verify(minted), "default-admin");

    const auto mavlink = mint("default-admin", StreamScope::kMavlink);
    EXPECT_EQ(mavlink, "default-admin." + expiry + "." + session + "." +
                           openssl_hmac_hex("telemetry-mavlink-ws:default-admin:" + expiry + ":" + session + ":4"));
    EXPECT_EQ(verify(mavlink, StreamScope::kMavlink), "default-admin");

    // A session about to end mints a token that ends with it.
    const auto short_lived = mint("default-admin", StreamScope::kHls, kNow + 10);
    // Cutting at the last dot drops the signature. The expiry is the earlier of now plus the
    // lifetime and the session's end, so with 10 seconds left both fields read kNow + 10.
    EXPECT_EQ(short_lived.substr(0, short_lived.rfind('.')),
              "default-admin." + std::to_string(kNow + 10) + "." + std::to_string(kNow + 10));
}

// The order tested is: field count, subject, number format, expiry, distance into the future,
// signature hex, signature match. A token with several faults must report the earliest, as "..."
// does with "empty sub" although its expiry is empty too.
TEST_F(StreamTokenTest, ReasonsComeInOrder) {
    struct Case {
        std::string name;
        std::string token;
        std::string expected;  // the subject when accepted, else the reason
    };
    const auto good = token("default-admin", kNow + 60);
    // Holds two fields, the session expiry and the hex signature, so a case only has to put a
    // subject and an expiry in front of it.
    const auto sig = std::to_string(kSessionExpiry) + "." + good.substr(good.rfind('.') + 1);
    auto another_session = good;
    const auto session_field = "." + std::to_string(kSessionExpiry) + ".";
    // Moves the session expiry one second on and keeps the old signature. Searching with both dots
    // makes sure that the whole field is replaced.
    another_session.replace(good.find(session_field), session_field.size(),
                            "." + std::to_string(kSessionExpiry + 1) + ".");
    // Expiry limits are inclusive: kNow and kNow + 86400 pass, while one second outside either end
    // fails. Numbers may have a plus or leading zeros because the signature covers the parsed
    // value, not its spelling. The text splits at the first three dots only, so ".00" appended to
    // a good token lands in the signature and gives "bad hex". Dropping two digits leaves valid
    // hex that is one byte short, hence "bad signature". The subject "a" is not in users_, so its
    // cases must fail before the signature is compared.
    const Case cases[] = {
        {"valid", good, "default-admin"},
        {"no dot", "abc", "bad format"},
        {"two fields", "a.b", "bad format"},
        {"three fields", "a.1.2", "bad format"},
        {"empty expiry", "a.." + sig, "bad exp"},
        {"empty subject", "." + std::to_string(kNow) + "." + sig, "empty sub"},
        {"empty subject before bad expiry", "...", "empty sub"},
        {"128-byte subject", token(long_subject_, kNow + 60), long_subject_},
        {"129-byte subject", std::string(129, 's') + "." + std::to_string(kNow) + "." + sig, "sub too long"},
        {"lone plus", "a.+." + sig, "bad exp"},
        {"negative expiry", "a.-5." + sig, "bad exp"},
        {"letter in expiry", "a.12x." + sig, "bad exp"},
        {"expiry past 64 bits", "a.18446744073709551616." + sig, "bad exp"},
        {"expiry is now", token("default-admin", kNow), "default-admin"},
        {"expired a second ago", token("default-admin", kNow - 1), "expired"},
        {"expired, bad hex too", "a." + std::to_string(kNow - 1) + ".1.zz", "expired"},
        {"letter in session expiry", "a." + std::to_string(kNow) + ".1x.ab", "bad exp"},
        {"a day ahead", token("default-admin", kNow + 86400), "default-admin"},
        {"a day and a second ahead", token("default-admin", kNow + 86401), "exp too far in the future"},
        {"session a day and a second ahead",
         token("default-admin", std::to_string(kNow + 60), kNow + 60, "hls:", kNow + 86401),
         "exp too far in the future"},
        {"odd-length signature", "a." + std::to_string(kNow) + ".1.abc", "bad hex"},
        {"non-hex signature", "a." + std::to_string(kNow) + ".1.zz", "bad hex"},
        {"fourth field stays in the signature", good + ".00", "bad hex"},
        {"upper-case hex", good.substr(0, good.rfind('.') + 1) + upper(good.substr(good.rfind('.') + 1)),
         "default-admin"},
        {"leading plus", token("default-admin", "+" + std::to_string(kNow + 60), kNow + 60), "default-admin"},
        {"leading zeros", token("default-admin", "000" + std::to_string(kNow + 60), kNow + 60), "default-admin"},
        {"signed for another expiry", token("default-admin", std::to_string(kNow + 61), kNow + 60), "bad signature"},
        {"short signature", "default-admin." + std::to_string(kNow + 60) + "." + sig.substr(0, sig.size() - 2),
         "bad signature"},
        {"signed for another session", another_session, "bad signature"},
        {"MAVLink token on HLS", token("default-admin", std::to_string(kNow + 60), kNow + 60, "telemetry-mavlink-ws:"),
         "bad signature"},
    };
    for (const auto& c : cases) {
        const auto result = verify(c.token);
        EXPECT_EQ(result.has_value() ? *result : result.error(), c.expected) << c.name;
    }
}

TEST_F(StreamTokenTest, ScopesDoNotCrossAndSecretsDoNotMatch) {
    const auto hls = mint("default-admin");
    const auto mavlink = mint("default-admin", StreamScope::kMavlink);
    // Each scope puts its own prefix into the signed message, so the same user, expiry and version
    // still give different signatures.
    EXPECT_EQ(verify(hls, StreamScope::kMavlink).error(), "bad signature");
    EXPECT_EQ(verify(mavlink, StreamScope::kHls).error(), "bad signature");
    const JwtSecret other("another-secret-another-secret-another");
    EXPECT_EQ(verify_stream_token(other, hls, StreamScope::kHls, lookup_, clock_).error(), "bad signature");
}

TEST_F(StreamTokenTest, EndsWithTheAccessItStandsFor) {
    const auto hls = mint("default-admin");
    const auto mavlink = mint("default-admin", StreamScope::kMavlink);
    ASSERT_TRUE(verify(hls).has_value());

    // The verifier now builds its message with :5 at the end, while the token was signed with :4.
    users_["default-admin"].token_version = 5;  // logout or password change
    EXPECT_EQ(verify(hls).error(), "bad signature");
    EXPECT_EQ(verify(mavlink, StreamScope::kMavlink).error(), "bad signature");

    users_["default-admin"].token_version = 4;
    // Going back to version 4 makes the same token valid again. This shows that nothing about the
    // refusal was remembered, and that the checks after the erase start from a working token.
    ASSERT_TRUE(verify(hls).has_value());
    users_.erase("default-admin");
    // An unknown user gives the same reason as a wrong signature, so the answer does not reveal
    // whether the account exists.
    EXPECT_EQ(verify(hls).error(), "bad signature");
    EXPECT_EQ(verify(mavlink, StreamScope::kMavlink).error(), "bad signature");

    // Also for a subject whose version was still the first one.
    const auto viewer = mint("viewer-1");
    ASSERT_TRUE(verify(viewer).has_value());
    users_.erase("viewer-1");
    // This user's version was 0, so a failed lookup that fell back to 0 would accept the token.
    EXPECT_EQ(verify(viewer).error(), "bad signature");
}

TEST_F(StreamTokenTest, MavlinkScopeNeedsAnAdminNow) {
    const auto hls = mint("viewer-1");
    const auto mavlink = mint("viewer-1", StreamScope::kMavlink);
    EXPECT_EQ(verify(hls), "viewer-1");
    // The signature matches here; the role is what refuses it. The reason stays "bad signature"
    // all the same.
    EXPECT_EQ(verify(mavlink, StreamScope::kMavlink).error(), "bad signature");

    const auto admin_token = mint("default-admin", StreamScope::kMavlink);
    users_["default-admin"].role = "readonly";  // demoted after minting
    // The role is not part of the token, so it has to come from the lookup at verification time.
    EXPECT_EQ(verify(admin_token, StreamScope::kMavlink).error(), "bad signature");
}

TEST_F(StreamTokenTest, ExpiryIsCheckedAgainstTheClock) {
    const auto minted = mint("default-admin");
    // Lands exactly on the expiry second, which still counts as valid; the next second does not.
    clock_.advance(std::chrono::seconds(stream_token_ttl()));
    EXPECT_TRUE(verify(minted).has_value());
    clock_.advance(1s);
    EXPECT_EQ(verify(minted).error(), "expired");
}

TEST_F(StreamTokenTest, LapsedTokenIsTakenWithinItsSessionOnlyWhereAsked) {
    const auto minted = mint("default-admin");
    clock_.advance(std::chrono::seconds(stream_token_ttl() + 1));
    EXPECT_EQ(verify(minted).error(), "expired");
    const auto holder =
        verify_stream_token(kSecret, minted, StreamScope::kHls, lookup_, clock_, StreamTokenLapse::kWithinSession);
    // The holder carries the version and the session expiry besides the subject, both as they were
    // when the token was minted.
    EXPECT_EQ(holder, (StreamTokenHolder{"default-admin", 4, kSessionExpiry}));

    // Up to the session's own last second, and no further.
    clock_.set_system(Clock::System{std::chrono::seconds(kSessionExpiry)});
    EXPECT_EQ(verify(minted, StreamScope::kHls, StreamTokenLapse::kWithinSession), "default-admin");
    clock_.advance(1s);
    EXPECT_EQ(verify(minted, StreamScope::kHls, StreamTokenLapse::kWithinSession).error(), "expired");
}

TEST_F(StreamTokenTest, LapsedTokenEndsWithItsUsersSessions) {
    const auto minted = mint("default-admin");
    clock_.advance(std::chrono::seconds(stream_token_ttl() + 1));
    // Shows that the token is still accepted after its own expiry, so the refusals below come from
    // the user change and not from the clock.
    ASSERT_TRUE(verify(minted, StreamScope::kHls, StreamTokenLapse::kWithinSession).has_value());
    users_["default-admin"].token_version = 5;  // signed out
    EXPECT_EQ(verify(minted, StreamScope::kHls, StreamTokenLapse::kWithinSession).error(), "bad signature");
    users_.erase("default-admin");
    EXPECT_EQ(verify(minted, StreamScope::kHls, StreamTokenLapse::kWithinSession).error(), "bad signature");
}

TEST(StreamTokenTtl, ValueRules) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t ttl;
        bool warns;
    };
    // The default is 300 and the limits are 60 and 3600: 30 rises to 60 and 100000 drops to 3600,
    // both without a warning. Blank text counts as unset. The largest 64-bit number still parses
    // and is cut to 3600, while one more overflows, warns and gives 300.
    const Case cases[] = {
        {std::nullopt, 300, false}, {"", 300, false},
        {" \t ", 300, false},       {"30", 60, false},
        {"60", 60, false},          {"3600", 3600, false},
        {"100000", 3600, false},    {" 120\n", 120, false},
        {"+90", 90, false},         {"18446744073709551615", 3600, false},
        {"5m", 300, true},          {"+", 300, true},
        {"-100", 300, true},        {"18446744073709551616", 300, true},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the line count belongs to that case alone.
        test::LogCapture log("brix_server::middleware");
        const auto shown = std::string(c.value.value_or("<unset>"));
        EXPECT_EQ(stream_token_ttl_from(c.value), c.ttl) << shown;
        EXPECT_EQ(log.lines().size(), c.warns ? 1u : 0u) << shown;
    }
}

TEST(StreamTokenTtl, WarningQuotesTheTrimmedValue) {
    test::LogCapture log("brix_server::middleware");
    // Only the log matters here; the returned lifetime is covered by the table above.
    stream_token_ttl_from(" 5m ");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning ZUB_STREAM_TOKEN_TTL_SECS=\"5m\" is not a valid integer; falling back to "
                               "default 300s"});
}

}  // namespace
}  // namespace brix::middleware
