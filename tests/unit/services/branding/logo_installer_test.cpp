/*
 * Checks installing, finding, describing and deleting a custom logo against a real temporary
 * directory. An install goes through fixed steps: create the directory, write a temporary file,
 * rename it to its final name, then delete the logo of the other format. The failure tests block
 * one of these steps by putting a plain file or a non-empty directory in its way, then check the
 * error prefix and what is left on disk. Other tests write logo files directly, so lookup and
 * description have to work from the files alone.
 */
#include "services/branding/logo_installer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "support/dir_entries.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::branding {
namespace {

namespace fs = std::filesystem;

// The cast is needed because a system clock may tick more coarsely than nanoseconds, and such a
// conversion is not implicit. Negative values give a time before 1970.
test::ManualClock clock_at(std::chrono::nanoseconds since_epoch) {
    return test::ManualClock(Clock::System(std::chrono::duration_cast<Clock::System::duration>(since_epoch)));
}

LogoCandidate candidate(const std::string& extension, std::string_view content) {
    LogoCandidate c;
    c.bytes.assign(content.begin(), content.end());
    c.extension = extension;
    c.content_type = extension == "png" ? "image/png" : "image/jpeg";
    return c;
}

// Eight digest bytes at two hex digits each give 16 characters, the length of the last part of the
// version tag.
std::string sha256_prefix(std::string_view content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

class LogoInstaller : public testing::Test {
protected:
    // The fixture only names the directory and does not create it, so a test starts with the
    // directory missing unless it writes there first.
    fs::path dir() const { return branding_dir(data_.path()); }
    test::TempDir data_;
};

TEST_F(LogoInstaller, WithoutLogoTheRecordIsTheDefault) {
    // The upload limit 4194304 is 4 × 1024 × 1024 bytes. The empty optional is the update time,
    // which only a custom logo has.
    const BrandingInfo expected{"/logo-veltrosan.png", false, std::nullopt, 4194304, 640, 180};
    EXPECT_EQ(branding_info(dir()), expected);
    EXPECT_EQ(find_custom_logo(dir()), std::nullopt);
    // Asking about the logo must leave no directory behind, and a reset with nothing to delete
    // succeeds with the default record.
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(remove_custom_logo(dir()), expected);
}

TEST_F(LogoInstaller, InstalledLogoIsDescribedWithItsVersionTag) {
    const std::string content = "png bytes";
    const auto info = install_logo(dir(), candidate("png", content));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(test::read_file(dir() / "sidebar-logo.png"), content);
    EXPECT_EQ(test::names_in(dir()), std::vector<std::string>{"sidebar-logo.png"});  // no temporary file left

    struct stat st {};
    ASSERT_EQ(::stat((dir() / "sidebar-logo.png").c_str(), &st), 0);
    // The seconds are widened to 64 bits before the multiplication. A present-day time gives about
    // 1.7e18, which still fits.
    const auto ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
    EXPECT_TRUE(info->custom_logo);
    EXPECT_EQ(info->updated_at_unix, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    // The tag joins modification time in nanoseconds, size and content hash. For "png bytes" the
    // middle part is 9.
    EXPECT_EQ(info->logo_url, fmt::format("/api/branding/logo?v={}-{}-{}", ns, content.size(), sha256_prefix(content)));
    EXPECT_EQ(info->max_upload_bytes, 4194304u);
    EXPECT_EQ(*info, branding_info(dir()));
}

TEST_F(LogoInstaller, ReplacingTheFileChangesTheTag) {
    const auto first = install_logo(dir(), candidate("jpg", "aaaa"));
    // Both contents are four bytes long and the two writes may share a timestamp, so the hash is
    // what guarantees different tags.
    const auto second = install_logo(dir(), candidate("jpg", "bbbb"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->logo_url, second->logo_url);
    EXPECT_TRUE(std::regex_match(second->logo_url, std::regex(R"(/api/branding/logo\?v=[0-9]+-4-[0-9a-f]{16})")));
}

TEST_F(LogoInstaller, InstallingOneFormatRemovesTheOther) {
    ASSERT_TRUE(install_logo(dir(), candidate("png", "png")));
    ASSERT_TRUE(install_logo(dir(), candidate("jpg", "jpg")));
    EXPECT_EQ(test::names_in(dir()), std::vector<std::string>{"sidebar-logo.jpg"});
    EXPECT_EQ(find_custom_logo(dir()), dir() / "sidebar-logo.jpg");
    // Going back to PNG shows that the clean-up works in both directions, not just from PNG to
    // JPEG.
    ASSERT_TRUE(install_logo(dir(), candidate("png", "png again")));
    EXPECT_EQ(test::names_in(dir()), std::vector<std::string>{"sidebar-logo.png"});
}

TEST_F(LogoInstaller, PngWinsWhenBothExistAndResetRemovesBoth) {
    fs::create_directories(dir());
    data_.write("branding/sidebar-logo.jpg", "jpg");
    data_.write("branding/sidebar-logo.png", "png");
    EXPECT_EQ(find_custom_logo(dir()), dir() / "sidebar-logo.png");
    // The 3 is the length of "png", so the description comes from the same file that the lookup
    // prefers.
    EXPECT_TRUE(branding_info(dir()).logo_url.ends_with("-3-" + sha256_prefix("png")));

    const auto info = remove_custom_logo(dir());
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->custom_logo);
    EXPECT_TRUE(test::names_in(dir()).empty());
}

TEST_F(LogoInstaller, OnlyRegularFilesCount) {
    fs::create_directories(dir() / "sidebar-logo.png");  // a directory is not a logo
    data_.write("branding/real.jpg", "jpg");
    // A link to a regular file counts as a logo, and the lookup returns the path of the link, not
    // of its target.
    fs::create_symlink(dir() / "real.jpg", dir() / "sidebar-logo.jpg");
    EXPECT_EQ(find_custom_logo(dir()), dir() / "sidebar-logo.jpg");
}

// A temporary left by each failed attempt would fill the disk one upload at a time.
TEST_F(LogoInstaller, FailedRenameRemovesTheTemporaryFileAndKeepsThePreviousLogo) {
    ASSERT_TRUE(install_logo(dir(), candidate("jpg", "old")));
    data_.write("branding/sidebar-logo.png/blocker", "x");  // a non-empty directory cannot be replaced
    // The fixed clock makes the temporary name predictable, because the nanosecond count becomes
    // its middle part.
    const auto clock = clock_at(std::chrono::nanoseconds(1700000000123456789));
    const auto result = install_logo(dir(), candidate("png", "new"), clock);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("install custom logo: ")) << result.error();
    EXPECT_FALSE(fs::exists(dir() / "sidebar-logo.1700000000123456789.tmp"));
    // The old JPEG survives because the other format is deleted only after the rename has
    // succeeded.
    EXPECT_EQ(test::read_file(dir() / "sidebar-logo.jpg"), "old");
}

TEST_F(LogoInstaller, ClockBeforeTheEpochNamesTheTemporaryFileZero) {
    data_.write("branding/sidebar-logo.0.tmp/blocker", "x");  // the name is taken, so the write fails
    // Five nanoseconds before the epoch would give a negative number; the name uses 0 instead.
    const auto clock = clock_at(std::chrono::nanoseconds(-5));
    const auto result = install_logo(dir(), candidate("jpg", "new"), clock);
    ASSERT_FALSE(result);
    // This error text shows that the temporary file must be newly created: an existing name is
    // refused, not overwritten.
    EXPECT_EQ(result.error(), "write custom logo: File exists");
}

TEST_F(LogoInstaller, FileSystemFailuresNameTheStep) {
    const test::TempDir other;
    other.write("data", "a file where the data directory should be");
    // The parent "data" is a plain file, so no directory can be created below it.
    const auto no_dir = install_logo(branding_dir(other / "data"), candidate("png", "x"));
    ASSERT_FALSE(no_dir);
    EXPECT_TRUE(no_dir.error().starts_with("create branding dir: ")) << no_dir.error();

    // The stale file cannot be removed: the new logo stays installed.
    data_.write("branding/sidebar-logo.jpg/blocker", "x");
    // The rename comes before the clean-up, so an error here does not mean that the old logo is
    // still the current one.
    const auto stale = install_logo(dir(), candidate("png", "new"));
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().starts_with("remove stale logo: ")) << stale.error();
    EXPECT_EQ(test::read_file(dir() / "sidebar-logo.png"), "new");
}

TEST_F(LogoInstaller, FailedResetStopsAtTheFirstFile) {
    data_.write("branding/sidebar-logo.png/blocker", "x");
    data_.write("branding/sidebar-logo.jpg", "jpg");
    const auto result = remove_custom_logo(dir());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("remove custom logo: ")) << result.error();
    // PNG is deleted first. When that fails the JPEG is not touched, so a failed reset does not
    // remove half of the files.
    EXPECT_TRUE(fs::exists(dir() / "sidebar-logo.jpg"));
}

TEST_F(LogoInstaller, UnreadableContentFallsBackToTheModificationTime) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    data_.write("branding/sidebar-logo.png", "png");
    // Removing the permissions stops reads of the content, but size and time stay available
    // through the directory.
    fs::permissions(dir() / "sidebar-logo.png", fs::perms::none);
    const auto info = branding_info(dir());
    EXPECT_TRUE(info.custom_logo);
    ASSERT_TRUE(info.updated_at_unix);
    // Without a hash the tag is just the modification time in whole seconds, with no size part.
    EXPECT_EQ(info.logo_url, "/api/branding/logo?v=" + std::to_string(*info.updated_at_unix));
}

TEST_F(LogoInstaller, ConcurrentChangesAlwaysLeaveOneLogo) {
    // Without serialisation, a PNG and a JPEG installed at once can each delete the other.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([this, i] {
                // Odd threads install PNG and even ones JPEG, so each round mixes 20 installs of
                // both formats on one directory.
                for (int k = 0; k < 5; ++k) ASSERT_TRUE(install_logo(dir(), candidate(i % 2 ? "png" : "jpg", "x")));
            });
        }
        // The listing has to wait for the joins, since a running install may still have its
        // temporary file there.
        for (auto& t : threads) t.join();
        ASSERT_EQ(test::names_in(dir()).size(), 1u) << "round " << round;
    }
}

}  // namespace
}  // namespace brix::branding
