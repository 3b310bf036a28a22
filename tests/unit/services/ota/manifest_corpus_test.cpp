// Replays the update-manifest fuzzer's corpus in every test run: each input keeps the reader's,
// the signature check's and the acceptance rules' contract, and the hostile seeds are refused
// with the reader's own words.
#include <gtest/gtest.h>

#include "fuzz/manifest_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(ManifestCorpus, EveryInputKeepsTheContract) {
    const auto inputs = test::fuzz_corpus("manifest");
    // An empty corpus would let the loop below pass without checking one input, so it stops the
    // test here.
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(check_manifest(test::as_fuzz_input(input))) << name;
}

TEST(ManifestCorpus, SeedsReadAsTheirNamesSay) {
    const auto inputs = test::fuzz_corpus("manifest");
    // A document that parses gives an empty string, which neither equals nor starts with the texts
    // expected below, so a seed that is unexpectedly accepted fails its own line.
    const auto parse_error = [&](const char* name) {
        const auto envelope = ota::parse_envelope(inputs.at(name));
        return envelope ? std::string() : envelope.error();
    };
    // "install", "not newer" or the refusal.
    const auto outcome = [&](const char* name) -> std::string {
        // value() has no fallback, so this helper is only for seeds that parse.
        // signature-bad-padding belongs here too: its envelope reads well and the refusal comes
        // from the signature check.
        const auto claims =
            ota::verify_manifest_signature(ota::parse_envelope(inputs.at(name)).value(), kManifestTestAnchor);
        if (!claims) return claims.error();
        // Acceptance gets the claims that verification returned, so an "install", a "not newer" or
        // a variant or version refusal also shows that the seed's signature held.
        const auto accepted = ota::accept_manifest(*claims, kDeviceVariant, kDeviceVersion);
        if (!accepted) return accepted.error();
        return *accepted == ota::Acceptance::kInstall ? "install" : "not newer";
    };
    EXPECT_EQ(parse_error("number-then-bytes"), "extra data at line 1 column 3");
    EXPECT_TRUE(parse_error("repeated-member").starts_with("duplicate field `variant`"));
    EXPECT_TRUE(parse_error("missing-min-from").starts_with("missing field `min_from`"));
    EXPECT_TRUE(parse_error("wrong-type").starts_with("invalid type: integer `20250301`, expected a string"));
    EXPECT_TRUE(parse_error("trailing-text").starts_with("extra data"));
    EXPECT_EQ(outcome("signed-newer"), "install");
    // The match ends at the date, leaving whatever follows 2025-02-01 in the message unchecked.
    EXPECT_TRUE(outcome("signed-patch-min-from")
                    .starts_with("device version 2025-01-01 is below manifest min_from 2025-02-01"));
    EXPECT_EQ(outcome("signed-prerelease-escapes"), "install");
    // Here acceptance succeeds with a value other than kInstall; it is not an error.
    EXPECT_EQ(outcome("signed-current"), "not newer");
    EXPECT_EQ(outcome("signed-other-variant"), "manifest variant lite does not match device variant standard");
    EXPECT_TRUE(outcome("signature-bad-padding").starts_with("signature_b64 is not valid base64"));
}

}  // namespace
}  // namespace brix::fuzz
