// The release version cmake/release_version.cmake works out from a clone's history, run as the
// build runs it, on a small repository whose commits carry chosen dates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/run_with_timeout.hpp"
#include "services/ota/version.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program to its end, with a limit of 60 seconds. If no result comes back, the failure is
// recorded and an empty output returned, so the caller carries on and has to check the status
// itself.
services::ProcessOutput run(std::string program, std::vector<std::string> args, std::vector<std::string> env = {}) {
    // HOME names a missing directory and GIT_CONFIG_NOSYSTEM is set so that the git configuration
    // of the machine has no say. The names and addresses a commit needs are therefore given here.
    env.insert(env.end(),
               {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/nonexistent", "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=t",
                "GIT_AUTHOR_EMAIL=t@localhost", "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@localhost"});
    auto result = services::run_with_timeout(
        services::Command{std::move(program), std::move(args), std::move(env), services::Command::Stdin::kNull}, 60s);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(services::ProcessOutput{});
}

// Each test gets its own temporary directory with a new, empty repository in it.
class ReleaseVersion : public ::testing::Test {
protected:
    ReleaseVersion() { EXPECT_EQ(run("git", {"init", "-q", repo().string()}).status.code, 0); }

    fs::path repo() const { return dir_ / "repo"; }

    // A commit whose committer date is `date` (ISO 8601 with its zone).
    void commit(const std::string& date) const {
        // Empty commits are enough, as the tests vary dates and not contents. The date also serves
        // as the message.
        const auto made = run("git", {"-C", repo().string(), "commit", "-q", "--allow-empty", "-m", date},
                              {"GIT_COMMITTER_DATE=" + date, "GIT_AUTHOR_DATE=" + date});
        // A fatal assertion leaves only this function; the calling test goes on.
        ASSERT_EQ(made.status.code, 0) << made.stderr_bytes;
    }

    // The version the build of `tree` gets, or the script's complaint.
    std::expected<std::string, std::string> version_of(const fs::path& tree, const std::string& given = "") const {
        const auto header = dir_ / "release_version.hpp";
        // The definitions stand before -P because CMake passes a script only those that precede
        // it. An empty VERSION means that none was given.
        const auto out = run("cmake", {"-DSOURCE_DIR=" + tree.string(), "-DOUTPUT=" + header.string(),
                                       "-DVERSION=" + given, "-P", BRIX_SOURCE_DIR "/cmake/release_version.cmake"});
        // CMake wraps its messages; the complaint is read as one line.
        if (out.status.code != 0) {
            std::string complaint;
            for (const char c : out.stderr_bytes) {
                const bool blank = c == ' ' || c == '\n';
                // Adds one space for a run of blanks and none at the start, so a phrase that CMake
                // broke over two lines can still be found as a whole.
                if (!blank || (!complaint.empty() && complaint.back() != ' ')) complaint += blank ? ' ' : c;
            }
            return std::unexpected(complaint);
        }
        const auto text = test::read_file(header);
        const auto start = text.find("#define BRIX_VERSION \"");
        if (start == std::string::npos) return std::unexpected("no version in " + text);
        // 22 is the length of the text searched for, up to and including the opening quote.
        const auto value = start + 22;
        return text.substr(value, text.find('"', value) - value);
    }

    test::TempDir dir_;
};

// The version is the UTC day of the commit and its number within that day. 00:40 at +01:00 is
// 23:40 UTC the day before, so that commit becomes 2026-12-17.2, and the count starts again at 1
// on the 18th.
TEST_F(ReleaseVersion, EachLaterCommitIsANewerVersionAndOneCommitOneVersion) {
    // The second commit is on the 18th where it was made, but the 17th in UTC.
    const std::vector<std::pair<std::string, std::string>> commits = {
        {"2026-12-17T23:30:00+00:00", "2026-12-17.1"}, {"2026-12-18T00:40:00+01:00", "2026-12-17.2"},
        {"2026-12-18T09:00:00+00:00", "2026-12-18.1"}, {"2026-12-18T10:00:00+00:00", "2026-12-18.2"},
        {"2026-12-19T00:00:01+00:00", "2026-12-19.1"},
    };
    std::optional<ota::ParsedVersion> previous;
    for (const auto& [date, expected] : commits) {
        SCOPED_TRACE(date);
        commit(date);
        const auto first = version_of(repo());
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(*first, expected);
        // Asking again without a new commit must not move the number on.
        EXPECT_EQ(version_of(repo()), first);
        const auto parsed = ota::parse_version(*first);
        ASSERT_TRUE(parsed) << parsed.error();
        if (previous) {
            EXPECT_EQ(ota::compare_versions(*parsed, *previous), std::strong_ordering::greater);
        }
        previous = *parsed;
    }
}

TEST_F(ReleaseVersion, ATreeWithoutItsHistoryNeedsTheVersionGiven) {
    commit("2026-12-17T10:00:00+00:00");
    commit("2026-12-17T11:00:00+00:00");
    const auto shallow = dir_ / "shallow";
    ASSERT_EQ(run("git", {"clone", "-q", "--depth", "1", "file://" + repo().string(), shallow.string()}).status.code,
              0);
    // An unpacked archive, alone or inside another clone.
    const auto unpacked = dir_ / "unpacked";
    fs::create_directories(unpacked);
    // Git run in this directory finds the enclosing repository, whose history must not be taken
    // for that of the unpacked tree.
    fs::create_directories(repo() / "unpacked");
    for (const auto& tree : {shallow, unpacked, repo() / "unpacked"}) {
        SCOPED_TRACE(tree.string());
        const auto refused = version_of(tree);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("give the release as BRIX_VERSION"), std::string::npos) << refused.error();
        EXPECT_EQ(version_of(tree, "2026-12-17.7"), "2026-12-17.7");
    }
    // A given version is checked too: here a plus sign stands where the dot belongs.
    const auto malformed = version_of(shallow, "2026-12-17+1");
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().find("BRIX_VERSION 2026-12-17+1 is not YYYY-MM-DD"), std::string::npos);
}

}  // namespace
}  // namespace brix
