/*
 * Checks how version strings are parsed and ordered, and how a manifest is accepted or turned down
 * by means of them. A version is a ten-character date, alone or followed by a numeric patch or a
 * prerelease text. The acceptance rules build on that order, and both the parser's and the rules'
 * error texts are compared word for word, so a change of wording shows up here.
 */
#include "services/ota/version.hpp"

#include <gtest/gtest.h>

#include "services/ota/acceptance.hpp"

namespace brix::ota {
namespace {

// The date prefix is the first ten characters. "2025-1-01" has nine and fails on length, while
// "2025/01/01" has ten and fails on its characters. Non-ASCII text is reported ahead of the suffix
// it would form. The last case is 2^64, one more than the patch number can hold, and is an error
// instead of wrapping to 0.
TEST(OtaVersion, ParseErrors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"2025-1-01", "version 2025-1-01 must start with YYYY-MM-DD"},
        {"2025-01-01é", "version 2025-01-01é must contain only ASCII characters"},
        {"2025-02-30", "version 2025-02-30 has invalid YYYY-MM-DD prefix: input is out of range"},
        {"2025-13-01", "version 2025-13-01 has invalid YYYY-MM-DD prefix: input is out of range"},
        {"2025/01/01", "version 2025/01/01 has invalid YYYY-MM-DD prefix: input contains invalid characters"},
        {"2025-01-0x", "version 2025-01-0x has invalid YYYY-MM-DD prefix: input contains invalid characters"},
        {"2025-01-01+1", "version 2025-01-01+1 has unsupported suffix separator '+'; expected '.', '-' or end"},
        {"2025-01-01.", "version 2025-01-01. patch suffix must be an integer"},
        {"2025-01-01.1a", "version 2025-01-01.1a patch suffix must be an integer"},
        {"2025-01-01-", "version 2025-01-01- prerelease suffix contains unsupported characters"},
        {"2025-01-01-rc 1", "version 2025-01-01-rc 1 prerelease suffix contains unsupported characters"},
        {"2025-01-01.18446744073709551616",
         "version 2025-01-01.18446744073709551616 patch suffix is too large: number too large to fit in target type"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_version(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error);
    }
    // Whitespace around the version is ignored, 29 February passes in a leap year, the patch may
    // reach 2^64 - 1, and a prerelease may contain dots, underscores and dashes.
    for (const std::string_view ok :
         {"  2025-01-01 \n", "2024-02-29", "2025-01-01.18446744073709551615", "2025-01-01-a.b_c-d"}) {
        EXPECT_TRUE(parse_version(ok)) << ok;
    }
}

// The date decides first, then the suffix: prerelease, plain, patch. Prereleases compare as text,
// so rc10 comes before rc2; patches compare as numbers, so .10 comes after .2.
TEST(OtaVersion, OrderingChain) {
    const std::string_view chain[] = {"2025-03-01-rc1", "2025-03-01-rc10",  "2025-03-01-rc2",
                                      "2025-03-01",     "2025-03-01.1",     "2025-03-01.2",
                                      "2025-03-01.10",  "2025-03-02-alpha", "2026-01-01"};
    // Compares all 81 pairs, which covers both directions and each version against itself. The
    // order of two versions must equal the order of their positions in the chain.
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        for (std::size_t j = 0; j < std::size(chain); ++j) {
            const auto order = compare_versions(parse_version(chain[i]).value(), parse_version(chain[j]).value());
            EXPECT_EQ(order, i <=> j) << chain[i] << " vs " << chain[j];
        }
    }
}

// The cases follow the order of the rules: variant, required fields, manifest version, current
// version, newer or not, min_from. Several carry a later fault as well, and the error must be that
// of the earlier rule: "Standard" with version "bad" is reported for its variant, which also shows
// that case matters.
TEST(OtaAcceptance, RulesApplyInOrder) {
    // The address and digest are merely non-empty, which is all the required-fields rule asks of
    // them here.
    const auto claims = [](std::string variant, std::string version, std::string min_from) {
        return ManifestClaims{.variant = std::move(variant),
                              .version = std::move(version),
                              .bundle_url = "u",
                              .bundle_sha256 = "d",
                              .min_from = std::move(min_from),
                              .issued_at = ""};
    };
    struct Case {
        ManifestClaims claims;
        std::string current;
        // Without a value the manifest must be turned down with the text in error; with one, error
        // is not looked at.
        std::optional<Acceptance> outcome;
        std::string error;
    };
    auto missing_url = claims("standard", "2025-03-01", "");
    missing_url.bundle_url.clear();
    const Case cases[] = {
        {claims("Standard", "bad", ""), "2025-01-01", std::nullopt,
         "manifest variant Standard does not match device variant standard"},
        {missing_url, "2025-01-01", std::nullopt,
         "manifest missing required fields (version/bundle_url/bundle_sha256)"},
        {claims("standard", "2025-3-1xx", ""), "", std::nullopt,
         "version 2025-3-1xx has invalid YYYY-MM-DD prefix: input contains invalid characters"},
        // No current version: anything of the right variant installs, min_from unread.
        {claims("standard", "2000-01-01", "garbage"), "", Acceptance::kInstall, ""},
        {claims("standard", "2025-03-01", ""), "junk", std::nullopt, "version junk must start with YYYY-MM-DD"},
        {claims("standard", "2025-03-01", "garbage"), "2025-03-01", Acceptance::kNotNewer, ""},
        {claims("standard", "2025-02-01", "garbage"), "2025-03-01", Acceptance::kNotNewer, ""},
        {claims("standard", "2025-04-01", "garbage"), "2025-03-01", std::nullopt,
         "version garbage must start with YYYY-MM-DD"},
        {claims("standard", "2025-04-01", "2025-03-02"), "2025-03-01", std::nullopt,
         "device version 2025-03-01 is below manifest min_from 2025-03-02 — need an intermediate update"},
        {claims("standard", "2025-04-01", "2025-03-01"), "2025-03-01", Acceptance::kInstall, ""},
        {claims("standard", "2025-04-01", ""), "2025-03-01", Acceptance::kInstall, ""},
    };
    for (const auto& c : cases) {
        // A version that is not newer is an outcome, not an error, and is settled before min_from
        // is read: "garbage" there does no harm until the version is newer. min_from includes its
        // own date, so a device at 2025-03-01 may update when it says 2025-03-01 and not when it
        // says 2025-03-02.
        const auto accepted = accept_manifest(c.claims, "standard", c.current);
        if (c.outcome) {
            ASSERT_TRUE(accepted) << c.claims.version << ": " << accepted.error();
            EXPECT_EQ(*accepted, *c.outcome) << c.claims.version;
        } else {
            ASSERT_FALSE(accepted) << c.claims.version;
            EXPECT_EQ(accepted.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace brix::ota
