/*
 * Checks that authorized-key text becomes a list of fingerprint, key type and comment, and that a
 * fingerprint is accepted by its form alone. The listing tests use real generated keys, so the
 * expected fingerprints come from the key helper and not from the parser under test.
 */
#include "services/system/admin/ssh_keys.hpp"

#include <gtest/gtest.h>

#include "support/ssh_test_keys.hpp"

namespace brix::system {
namespace {

// "fingerprint|key type|comment" of each entry.
std::vector<std::string> rows_of(const std::vector<SshKeyEntry>& entries) {
    std::vector<std::string> rows;
    for (const auto& e : entries) rows.push_back(e.fingerprint + "|" + e.key_type + "|" + e.comment);
    return rows;
}

// The two keys are made once for the suite and shared through static pointers; the tests only read
// them.
class SshKeyLines : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because the keys are made in it, and for the same reason it is
        // deleted last.
        dir_ = new test::TempDir;
        // The double blank shows that the parser splits the comment into words and joins them with
        // single blanks: the rows below expect "ops laptop 2026".
        spaced_ = new test::SshTestKey(test::make_ssh_key(*dir_, "ops laptop  2026"));
        bare_ = new test::SshTestKey(test::make_ssh_key(*dir_, ""));
    }
    static void TearDownTestSuite() {
        delete spaced_;
        delete bare_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static test::SshTestKey* spaced_;
    static test::SshTestKey* bare_;
};
test::TempDir* SshKeyLines::dir_ = nullptr;
test::SshTestKey* SshKeyLines::spaced_ = nullptr;
test::SshTestKey* SshKeyLines::bare_ = nullptr;

TEST_F(SshKeyLines, KeepsTheHelpersOrderAndSkipsWhatIsNoFingerprintableKey) {
    // Skipped are the empty line, the blank line, the # line, the type without data and the data
    // that is no key. A carriage return, an indent, trailing blanks and a missing final newline do
    // not cost a key its entry.
    const std::string listing = "\n   \n# ops team\n" + spaced_->line + "\r\n" + "ssh-ed25519\n" +
                                "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAnotakey refused\n" + "  " + bare_->line + "  \n" +
                                "no-pty,from=\"10.0.0.1\" " + spaced_->line;
    // 12 is the length of "ssh-ed25519 ", so this cuts out the key data between the first and
    // second blank.
    const auto key_data = spaced_->line.substr(12, spaced_->line.find(' ', 12) - 12);
    const std::vector<std::string> expected{
        spaced_->fingerprint + "|ssh-ed25519|ops laptop 2026",
        bare_->fingerprint + "|ssh-ed25519|",
        // With options first, the options stand in the key type's place and the key data in the comment.
        spaced_->fingerprint + "|no-pty,from=\"10.0.0.1\"|" + key_data + " ops laptop 2026",
    };
    EXPECT_EQ(rows_of(parse_ssh_key_lines(listing)), expected);
}

TEST_F(SshKeyLines, NoKeysInAnEmptyListing) {
    EXPECT_TRUE(parse_ssh_key_lines("").empty());
}

// The limits count the whole text, prefix included: "SHA256:" is 7 bytes, so one more makes 8 and
// is refused, while 7 + 73 = 80 is the longest accepted.
TEST(SshKeyFingerprint, AcceptsOnlyTheSha256FormOfNineToEightyBytes) {
    struct Case {
        std::string fingerprint;
        bool accepted;
    };
    const Case cases[] = {
        {"SHA256:A", false},                        // 8 bytes
        {"SHA256:Ab", true},                        // 9 bytes
        {"SHA256:" + std::string(73, 'x'), true},   // 80 bytes
        {"SHA256:" + std::string(74, 'x'), false},  // 81 bytes
        {"sha256:abcdefgh", false},                 // prefix in lower case
        {"MD5:abcdefgh", false},                    // another hash
        {"SHA256: abcdefgh", false},                // a blank after the prefix
        {"SHA256:ab/+=09XZ", true},                 // every base64 character class
        {"SHA256:ab%2Fcd", false},                  // still percent-encoded
        {"SHA256:abc\ndef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_accepted_fingerprint(c.fingerprint), c.accepted) << c.fingerprint;
}

}  // namespace
}  // namespace brix::system
