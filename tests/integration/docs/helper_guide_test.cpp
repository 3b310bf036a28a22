// A zub-ssh-keys written from docs/device.md's table alone, as an image builder writes one, run
// by the server's SSH-key routes: what the guide tells a builder is what the server reads. The
// table's rows are held here, so a change to them fails until this helper follows it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "support/app_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/ssh_test_keys.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

// docs/device.md's rows of the helper, as the script below was written from them.
constexpr std::string_view kGuideRows[] = {
    "| `/usr/local/sbin/zub-ssh-keys` | `list` | none | the `authorized_keys` of the account `zub` "
    "(`/home/zub/.ssh/authorized_keys`), one OpenSSH public-key line each (`type base64 comment`); blank lines, "
    "`#` comments and lines that are no key are skipped. A failure whose standard error names a read-only file "
    "system and `/home/zub` or `authorized_keys` is an empty list | 30 s | `sudo -n` |",
    "| | `add` | the key line and a line feed | exit 0: standard output is the added key's fingerprint "
    "(`SHA256:…`); exit 2: the key is refused, standard error the reason (400); exit 3: the file holds 20 keys "
    "already (400) | 30 s | `sudo -n` |",
    "| | `remove FINGERPRINT` (`SHA256:…`, which may hold `/`) | none | exit 0: removed; exit 4: no key has that "
    "fingerprint (404 \"No matching key\") | 30 s | `sudo -n` |",
};

// The helper over the test's device tree, its keys file at /home/zub/.ssh/authorized_keys there.
constexpr std::string_view kHelper = R"sh(#!/bin/sh
keys=$(dirname "$0")/../../../home/zub/.ssh/authorized_keys
mkdir -p "$(dirname "$keys")" && touch "$keys"
fingerprint() { printf '%s\n' "$1" | ssh-keygen -lf - 2>/dev/null | cut -d' ' -f2; }
case "$1" in
  list) cat "$keys" ;;
  add)
    IFS= read -r line
    found=$(fingerprint "$line")
    [ -n "$found" ] || { echo "not an SSH public key" >&2; exit 2; }
    [ "$(grep -c . "$keys")" -lt 20 ] || exit 3
    printf '%s\n' "$line" >> "$keys"
    printf '%s\n' "$found"
    ;;
  remove)
    kept="$keys.new" removed=
    : > "$kept"
    while IFS= read -r line; do
      if [ "$(fingerprint "$line")" = "$2" ]; then removed=1; else printf '%s\n' "$line" >> "$kept"; fi
    done < "$keys"
    [ -n "$removed" ] || { rm -f "$kept"; exit 4; }
    mv "$kept" "$keys"
    ;;
  *) exit 1 ;;
esac
)sh";

// Every byte but letters and digits percent-encoded, so the fingerprint's "/" stays in one segment.
std::string path_segment(std::string_view text) {
    // Example: "SHA256:a/b" becomes "SHA256%3Aa%2Fb".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else {
            out += '%';
            // The cast comes before the shift because char may be signed: a byte from 0x80 up
            // would otherwise give a negative index. For "/" (0x2F) the two digits are kHex[2] and
            // kHex[15], "2F".
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        }
    }
    return out;
}

// Installs kHelper in the app's device tree before each test, then reaches it only through HTTP
// calls; the keys file is the one place where a test looks at or changes the helper's state
// directly.
class HelperGuide : public testing::Test {
protected:
    void SetUp() override {
        fakes_.dispatch_sudo();
        // The place matters to the script too: it finds its keys file three directories above its
        // own, which from usr/local/sbin is the sysroot.
        const auto helper = app_.sysroot() / "usr/local/sbin/zub-ssh-keys";
        // copy_file makes no parent directories, so they have to exist first.
        std::filesystem::create_directories(helper.parent_path());
        keys_.write("helper", kHelper);
        std::filesystem::copy_file(keys_ / "helper", helper);
        // The kernel runs the script by its "#!" line only if the execute bit is set, which a file
        // written as plain text need not have.
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    }

    HttpReply call(std::string method, std::string target, std::optional<std::string> body = std::nullopt) const {
        return app_.call_as(admin_claims(), json_call(std::move(method), std::move(target), std::move(body)));
    }
    // Serializing through boost::json escapes whatever the key line holds, so a test can pass any
    // text as a key.
    HttpReply add(const std::string& key) const {
        return call("POST", "/api/system/ssh-keys", boost::json::serialize(boost::json::object{{"key", key}}));
    }
    // The same file the script works out from its own path, so both sides see each other's writes.
    std::filesystem::path keys_file() const { return app_.sysroot() / "home/zub/.ssh/authorized_keys"; }

    // Members are built in this order and destroyed in reverse, so the fake sudo and the key
    // directory are there for the whole life of app_.
    FakeHelpers fakes_{"sudo"};
    TempDir keys_;
    AppFixture app_;
};

// The rows are compared byte for byte, so even a reworded cell fails; each missing row is
// reported, not just the first.
TEST(HelperGuideRows, TheGuideHoldsTheRowsTheHelperWasWrittenFrom) {
    const auto device = read_file(std::filesystem::path(BRIX_SOURCE_DIR) / "docs/device.md");
    for (const auto row : kGuideRows) EXPECT_TRUE(device.contains(row)) << "docs/device.md lacks the row\n" << row;
}

TEST_F(HelperGuide, AHelperWrittenFromTheTableServesTheSshKeyRoutes) {
    const auto key = make_ssh_key(keys_, "ops laptop");
    auto reply = add(key.line);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The fingerprint is what the script printed after appending the line, the second field of
    // ssh-keygen's output.
    EXPECT_EQ(reply.body, R"({"fingerprint":")" + key.fingerprint + R"("})");

    reply = call("GET", "/api/system/ssh-keys");
    // The script's list only prints the file, so splitting the line into type and comment is the
    // server's work; the blank in "ops laptop" shows that the comment runs to the end of the line.
    EXPECT_EQ(reply.body, R"({"keys":[{"comment":"ops laptop","fingerprint":")" + key.fingerprint +
                              R"(","key_type":"ssh-ed25519"}]})");

    // ssh-keygen finds no key in this line, so the script's fingerprint is empty and it exits with
    // 2; its standard error comes back as the error text.
    reply = add("ssh-ed25519 AAAAnotakey x");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"not an SSH public key"})");

    const auto target = "/api/system/ssh-keys/" + path_segment(key.fingerprint);
    EXPECT_EQ(call("DELETE", target).status, 200);
    // The script copies the lines it keeps to a new file and moves that over the old one, so
    // removing the only key leaves an empty file, not a missing one.
    EXPECT_EQ(read_file(keys_file()), "");
    // The same request again now matches no line, which is the script's exit 4.
    reply = call("DELETE", target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"No matching key"})");

    // The script counts lines that are not empty, not different keys, so one key repeated twenty
    // times fills the file.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += key.line + "\n";
    keys_.write("twenty", twenty);
    // The keys file is there from the earlier calls, and copy_file fails on an existing target
    // without this option.
    std::filesystem::copy_file(keys_ / "twenty", keys_file(), std::filesystem::copy_options::overwrite_existing);
    // A fresh, valid key gets past the script's fingerprint check, so the limit decides: 20 is not
    // less than 20, exit 3. The script prints nothing in that case, so the text below is the
    // server's own.
    reply = add(make_ssh_key(keys_, "").line);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Authorized keys file is at the 20-key limit; remove one first"})");
}

}  // namespace
}  // namespace brix::test
