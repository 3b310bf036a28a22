// The real binary's staged-update check, as the apply unit runs it: an empty environment, no
// database, only the staging directory on the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "process/run_with_timeout.hpp"
#include "services/ota/manifest.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

// Runs the binary with an empty environment vector, null stdin and a 30 second limit. If the run
// itself fails, the expectation records it and a default ProcessOutput is returned, so the
// caller's own checks still execute.
services::ProcessOutput verify(const std::string& dir) {
    auto result = services::run_with_timeout(services::Command{BRIX_SERVER_BINARY,
                                                               {"--ota-verify-staging", dir},
                                                               std::vector<std::string>{},
                                                               services::Command::Stdin::kNull},
                                             std::chrono::seconds(30));
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(services::ProcessOutput{});
}

class OtaVerifyStaging : public ::testing::Test {
protected:
    // The bundle is built in the initializer list because the claims assigned in the body carry
    // its SHA-256. The directory staged last has the same name as the signed version, which makes
    // it the valid baseline for each test.
    OtaVerifyStaging() : bundle_(test::make_bundle({{.name = "brix-server", .content = "bin"}})) {
        claims_ = {.variant = "standard",
                   .version = "2025-03-01.1",
                   .bundle_url = "http://127.0.0.1:1/b.tar.xz",
                   .bundle_sha256 = test::sha256_hex(bundle_),
                   .min_from = "",
                   .issued_at = "now"};
        stage("2025-03-01.1", claims_);
    }

    // Signs exactly the claims it is given and always writes the fixture's bundle beside them. The
    // directory name is not tied to claims.version, so a test can stage a correctly signed
    // manifest under a name that does not match.
    fs::path stage(const std::string& name, const ota::ManifestClaims& claims) const {
        const ota::ManifestEnvelope envelope{
            .claims = claims, .signature_b64 = test::sign_with_test_key(ota::canonical_claims_json(claims))};
        root_.write(name + "/manifest.json", ota::staged_manifest_json(envelope));
        root_.write(name + "/bundle.tar.xz", bundle_);
        return root_ / name;
    }

    test::TempDir root_;
    std::string bundle_;
    ota::ManifestClaims claims_;
};

TEST_F(OtaVerifyStaging, AGoodStagingDirectoryPassesHoweverItIsSpelled) {
    const auto dir = (root_ / "2025-03-01.1").string();
    // std::filesystem gives an empty filename for a path ending in a slash and "." for one ending
    // in "/.", so the version name cannot simply be the last component as typed.
    for (const auto& spelling : {dir, dir + "/", dir + "/.", dir + "/./", dir + "//"}) {
        const auto out = verify(spelling);
        EXPECT_EQ(out.status.code, 0) << spelling << ": " << out.stderr_bytes;
        EXPECT_EQ(out.stderr_bytes, "") << spelling;
    }
}

TEST_F(OtaVerifyStaging, EveryRefusalIsOneLineAndStatus3) {
    // Moved to another version's name: the signature holds, the name does not.
    fs::rename(root_ / "2025-03-01.1", root_ / "2025-03-02");
    // The rename took the good directory away, so it is staged again for the "sub/.." case and the
    // bundle checks at the end.
    stage("2025-03-01.1", claims_);
    // With sub present, "sub/.." resolves to the good directory on disk, so that refusal comes
    // from the spelling and not from a missing file.
    fs::create_directories(root_ / "2025-03-01.1/sub");
    auto edited = claims_;
    edited.version = "2025-03-09";
    // Supplies the bundle; the manifest is then overwritten with the edited version under a
    // signature made over the original claims. The name "edited" matches neither version, yet a
    // signature error is expected, so the signature has to be checked before the name.
    stage("edited", claims_);
    root_.write(
        "edited/manifest.json",
        ota::staged_manifest_json(
            {.claims = edited, .signature_b64 = test::sign_with_test_key(ota::canonical_claims_json(claims_))}));
    root_.write("garbage/manifest.json", "{\"claims\":{}}");
    // A complete value with bytes after it once ended the command with an uncaught exception.
    root_.write("trailing/manifest.json", "82-0");

    struct Case {
        std::string dir;
        std::string error;
    };
    const std::string root = root_.path().string();
    // For "82-0" the number 82 is a complete value, which puts the first extra byte at column 3.
    const Case cases[] = {
        {root + "/2025-03-02", "staging version 2025-03-02 does not match signed manifest version 2025-03-01.1"},
        {root + "/2025-03-01.1/sub/..", "staging path " + root + "/2025-03-01.1/sub/.. has no version directory"},
        {root + "/edited",
         "signature does not verify against trust anchor: signature error: verification equation was not satisfied"},
        {root + "/none", "read " + root + "/none/manifest.json: No such file or directory"},
        {root + "/garbage", "manifest parse: missing field `variant`"},
        {root + "/trailing", "manifest parse: extra data at line 1 column 3"},
    };
    for (const auto& c : cases) {
        const auto out = verify(c.dir);
        EXPECT_EQ(out.status.code, 3) << c.dir;
        // The reader adds where in the text it stopped.
        EXPECT_TRUE(out.stderr_bytes.starts_with(c.error)) << out.stderr_bytes;
        EXPECT_TRUE(out.stderr_bytes.ends_with("\n"));
        // The first newline must also be the last byte, hence a single line. Empty output would
        // pass this check alone, since npos equals 0 - 1 in size_t; the ends_with check above
        // rules that out.
        EXPECT_EQ(out.stderr_bytes.find('\n'), out.stderr_bytes.size() - 1);
    }

    // A bundle changed after staging.
    const auto staged = root_ / "2025-03-01.1";
    // Only the bundle changes, so the manifest still verifies and the digest comparison is what
    // refuses.
    root_.write("2025-03-01.1/bundle.tar.xz", "tampered");
    const auto out = verify(staged.string());
    EXPECT_EQ(out.status.code, 3);
    EXPECT_EQ(out.stderr_bytes, "bundle sha256 mismatch: manifest=" + claims_.bundle_sha256 +
                                    " actual=" + test::sha256_hex("tampered") + "\n");
    fs::remove(staged / "bundle.tar.xz");
    EXPECT_EQ(verify(staged.string()).stderr_bytes,
              "read " + staged.string() + "/bundle.tar.xz: No such file or directory\n");
}

}  // namespace
}  // namespace brix
