/*
 * Follows an update manifest from JSON text through parsing to signature verification, and
 * separately checks a bundle file against a published digest. The canonical JSON of the claims
 * ties the manifest tests together: it is the text the signature covers, so one test pins it
 * exactly while others build documents from it or compare parsed claims through it. Most manifest
 * tests start from the same sample claims and change one thing, so a refusal can be traced to that
 * change. Refusals are matched on their message text, which makes the wording part of what is
 * tested.
 */
#include "services/ota/manifest.hpp"

#include <gtest/gtest.h>

#include "services/ota/bundle_digest.hpp"
#include "services/ota/manifest_signature.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

namespace brix::ota {
namespace {

// Returns a fresh value on each call, so a test may edit its copy freely. Designated initializers
// must follow the struct's declaration order, which is also the order of the members in the
// canonical JSON.
ManifestClaims sample_claims() {
    return {.variant = "standard",
            .version = "2025-03-01.2",
            .bundle_url = "https://u.example/b.tar.xz",
            .bundle_sha256 = std::string(64, 'a'),
            .min_from = "",
            .issued_at = "2025-03-01T00:00:00Z"};
}

TEST(OtaManifest, CanonicalBytesEscapeOnlyWhatThePublisherSigns) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b", R"(a\"b)"},
        {"a\\b", R"(a\\b)"},
        {"a\tb", R"(a\tb)"},
        {"\b\f\n\r", R"(\b\f\n\r)"},
        {std::string("a\x01z", 3), R"(a\u0001z)"},
        {"\x1f", R"(\u001f)"},
        {"a/b", "a/b"},
        {"\x7f", "\x7f"},
        {"Zürich ✈", "Zürich ✈"},
    };
    for (const auto& [value, escaped] : cases) {
        auto claims = sample_claims();
        // issued_at is the last member, so the escaped value sits just before the closing quote
        // and brace of the expected text.
        claims.issued_at = value;
        // Comparing the whole text also fixes member order and the absence of whitespace. A
        // signature covers exact bytes, so a change in either would invalidate it just as a
        // different escape would.
        EXPECT_EQ(canonical_claims_json(claims),
                  R"({"variant":"standard","version":"2025-03-01.2","bundle_url":"https://u.example/b.tar.xz",)"
                  R"("bundle_sha256":")" +
                      std::string(64, 'a') + R"(","min_from":"","issued_at":")" + escaped + "\"}")
            << value;
    }
}

TEST(OtaManifest, StagedCopyWrapsTheSignedBytes) {
    // The quote in this signature must be escaped in the staged text and the slash must not. It is
    // not valid base64 either, yet the reparse below succeeds, because decoding is left to the
    // signature check.
    const ManifestEnvelope envelope{.claims = sample_claims(), .signature_b64 = "c2ln\"/"};
    EXPECT_EQ(staged_manifest_json(envelope),
              "{\"claims\":" + canonical_claims_json(envelope.claims) + ",\"signature_b64\":\"c2ln\\\"/\"}");
    const auto reparsed = parse_envelope(staged_manifest_json(envelope));
    ASSERT_TRUE(reparsed) << reparsed.error();
    EXPECT_EQ(canonical_claims_json(reparsed->claims), canonical_claims_json(envelope.claims));
}

TEST(OtaManifest, ParseRefusals) {
    // Builds an envelope whose claims lack one member. Searching for the key with its quotes keeps
    // it from matching inside a longer name.
    const auto claims_without = [](std::string_view key) {
        std::string text =
            R"({"variant":"s","version":"v","bundle_url":"u","bundle_sha256":"d","min_from":"","issued_at":"i"})";
        const auto at = text.find("\"" + std::string(key) + "\"");
        const auto end = text.find(',', at);
        // Erases from the key's opening quote through the comma that ends the member. For min_from
        // that is 14 characters, and issued_at then follows bundle_sha256 directly, leaving valid
        // JSON whose only defect is the missing field.
        text.erase(at, end == std::string::npos ? text.size() - 1 - at : end - at + 1);
        return R"({"claims":)" + text + R"(,"signature_b64":"x"})";
    };
    struct Case {
        std::string document;
        std::string error_start;
    };
    // In the duplicate case the claims object is empty as well, but the repeated signature_b64
    // comes first in the text and is what must be reported.
    const Case cases[] = {
        {claims_without("min_from"), "missing field `min_from`"},
        {R"({"claims":{"variant":"s","version":"v","bundle_url":"u","bundle_sha256":"d","min_from":"","issued_at":"i"}})",
         "missing field `signature_b64`"},
        {R"({"signature_b64":"x","signature_b64":"y","claims":{}})", "duplicate field `signature_b64`"},
        {R"({"claims":{"variant":1,"version":"v","bundle_url":"u","bundle_sha256":"d","min_from":"","issued_at":"i"},"signature_b64":"x"})",
         "invalid type"},
        {R"({"claims":{"variant":"s","version":"v","bundle_url":"u","bundle_sha256":"d","min_from":"","issued_at":"i"},"signature_b64":"x"} x)",
         ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_envelope(c.document);
        // Must be fatal, since error() may only be read from a failed result.
        ASSERT_FALSE(parsed) << c.document;
        EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << parsed.error();
    }
}

TEST(OtaManifest, SignatureVerifiesAgainstTheTestAnchorWithExtraKeysIgnored) {
    const auto document = test::signed_manifest_document(sample_claims());
    auto envelope = parse_envelope(document);
    ASSERT_TRUE(envelope) << envelope.error();
    // The untouched envelope has to verify first; otherwise the refusals below would prove nothing
    // about the edits.
    ASSERT_TRUE(verify_manifest_signature(*envelope));

    // An unlisted key at either level is not signed, so the same signature holds.
    const std::string with_extra = R"({"extra":1,"claims":{"note":"x",)" +
                                   canonical_claims_json(sample_claims()).substr(1) + R"(,"signature_b64":")" +
                                   envelope->signature_b64 + "\"}";
    // Dropping the first character of the canonical claims removes their opening brace, so note
    // joins the same object as the signed members.
    const auto extra = parse_envelope(with_extra);
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_TRUE(verify_manifest_signature(*extra));

    const auto signature = envelope->signature_b64;
    struct Case {
        std::string signature;
        std::string claims_version;
        std::string error_start;
    };
    // The cases go one stage deeper each time: text that is not strict base64 (a trailing newline,
    // or one character short), then AAAA, which decodes but to only three bytes, then an intact
    // signature over a version changed from .2 to .3.
    const Case cases[] = {
        {signature + "\n", "2025-03-01.2", "signature_b64 is not valid base64: "},
        {signature.substr(0, signature.size() - 1), "2025-03-01.2", "signature_b64 is not valid base64: "},
        {"AAAA", "2025-03-01.2", "signature has wrong length: signature error"},
        {signature, "2025-03-01.3", "signature does not verify against trust anchor: signature error"},
    };
    for (const auto& c : cases) {
        // Editing a copy keeps one case's changes out of the next.
        auto edited = *envelope;
        edited.signature_b64 = c.signature;
        edited.claims.version = c.claims_version;
        const auto verified = verify_manifest_signature(edited);
        ASSERT_FALSE(verified) << c.error_start;
        EXPECT_TRUE(verified.error().starts_with(c.error_start)) << verified.error();
    }
}

TEST(OtaManifest, WithoutAUsableTrustAnchorEverythingFails) {
    const auto envelope = parse_envelope(test::signed_manifest_document(sample_claims())).value();
    // The envelope is correctly signed, so only the anchor can be at fault. The second is too
    // short, and the third has 64 characters but begins with two that are not hex; an unusable
    // anchor gives the same message as an absent one.
    for (const std::string_view anchor :
         {std::string_view(), std::string_view("d75a98"),
          std::string_view("zz5a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")}) {
        const auto verified = verify_manifest_signature(envelope, anchor);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "no trust anchor baked in (set the CMake variable BRIX_OTA_TRUST_ANCHOR)");
    }
}

TEST(OtaBundleDigest, ComparesAgainstThePublishedDigest) {
    test::TempDir dir;
    const auto file = dir.write("bundle", "bundle bytes");
    const auto digest = test::sha256_hex("bundle bytes");
    std::string upper = digest;
    // toupper is undefined for negative values, hence the cast through unsigned char. The
    // uppercase digest must still match, so the comparison ignores hex case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = digest;
    // Swapping the first digit for 0, or for 1 if it already is 0, always changes the digest yet
    // keeps it 64 hex characters, so it passes the format check and reaches the comparison.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        std::string digest;
        std::string error;  // empty: matches
    };
    // Adding g to 63 digits restores the length but not the hex form, which is why that message
    // reports 64 characters and still refuses.
    const Case cases[] = {
        {digest, ""},
        {upper, ""},
        {digest.substr(0, 63), "manifest bundle_sha256 is not 64 hex chars (got 63 chars)"},
        {digest.substr(0, 63) + "g", "manifest bundle_sha256 is not 64 hex chars (got 64 chars)"},
        {wrong, "bundle sha256 mismatch: manifest=" + wrong + " actual=" + digest},
    };
    for (const auto& c : cases) {
        const auto checked = verify_bundle_file_sha256(file, c.digest);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.digest;
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    // The digest is well formed here, so the error comes from opening a file that was never
    // written.
    const auto missing = verify_bundle_file_sha256(dir / "none", digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "read " + (dir / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace brix::ota
