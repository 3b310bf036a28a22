/*
 * Runs MediaStore and the two prune functions against real files in a temporary directory and
 * checks what they list, delete and refuse. The fixture's helpers put recordings, sidecars and
 * snapshots under the two directories the store was built on, so a test first lays out files, then
 * calls the store, then looks at the disk again. Recordings are listed by name and snapshots by
 * modification time, while pruning recordings goes by start time; much of the test data is chosen
 * to keep these orders apart. Log lines are checked through a capture that has to exist before the
 * call that writes them.
 */
#include "services/camera/media/media_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/camera/media/media_prune.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time to the same whole second. AT_SYMLINK_NOFOLLOW stamps a link
// itself and leaves its target's time alone, which the snapshot prune test depends on. A failed
// ASSERT here returns from this helper only, not from the calling test.
void set_mtime(const fs::path& path, std::int64_t unix_s) {
    const struct timespec times[2] = {{unix_s, 0}, {unix_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> names(const std::vector<RecordingEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.filename);
    return out;
}

class MediaStoreTest : public testing::Test {
protected:
    // The default content is three bytes long; tests that check sizes pass their own bytes.
    fs::path recording(std::string_view name, std::string_view bytes = "mkv") const {
        return dir_.write("recordings/" + std::string(name), bytes);
    }
    fs::path sidecar(std::string_view stem, std::string_view json) const {
        return dir_.write("recordings/" + std::string(stem) + ".meta.json", json);
    }
    fs::path snapshot(std::string_view name, std::int64_t mtime, std::string_view bytes = "jpg") const {
        const auto path = dir_.write("snapshots/" + std::string(name), bytes);
        set_mtime(path, mtime);
        return path;
    }
    // Looks at the entry itself without following links, so a link counts as present even when its
    // target is gone. The error_code overload reports a missing path as not_found instead of
    // throwing.
    bool present(std::string_view relative) const {
        std::error_code ec;
        return fs::symlink_status(dir_ / relative, ec).type() != fs::file_type::not_found;
    }

    // Must stay declared before store_, whose initialiser builds both directory paths from it.
    test::TempDir dir_;
    MediaStore store_{dir_ / "recordings", dir_ / "snapshots"};
};

TEST_F(MediaStoreTest, ListsOnlyMatroskaFilesNewestNameFirstWithTheirSidecarFields) {
    EXPECT_TRUE(store_.list_recordings({}, 0).empty());  // no directory yet
    // None of these three is a recording: the extension is matched in lower case, a bare ".mkv"
    // has no stem, and ".mkv" has to be the end of the name.
    recording("upper.MKV");
    recording(".mkv");
    recording("x.mkv.test_write");
    EXPECT_TRUE(store_.list_recordings({}, 0).empty());

    // The order is by name alone, descending: "b" sorts above "a" and "a" above "2", so the file
    // dated 2024 comes first and the one dated 2026 last.
    recording("b_2024-01-01_00-00-00.000.mkv", "12345");
    recording("a_2025-01-01_00-00-00.000.mkv");
    recording("2026-01-01_00-00-00.000.mkv");
    sidecar("b_2024-01-01_00-00-00.000",
            R"({"duration_s": 12, "brix_server_version": "0.1.1", "stop_reason": "manual"})");
    // A sidecar field of the wrong kind is dropped while the recording stays listed: 12.5 is not
    // whole, 3 is not a string, and the next file's -3 is negative.
    sidecar("a_2025-01-01_00-00-00.000", R"({"duration_s": 12.5, "stop_reason": 3})");
    sidecar("2026-01-01_00-00-00.000", R"({"duration_s": -3})");
    dir_.write("recordings/b_2024-01-01_00-00-00.000.thumb.jpg", "t");

    const auto listed = store_.list_recordings({}, 0);
    EXPECT_EQ(names(listed), (std::vector<std::string>{"b_2024-01-01_00-00-00.000.mkv", "a_2025-01-01_00-00-00.000.mkv",
                                                       "2026-01-01_00-00-00.000.mkv"}));
    const auto& b = listed[0];
    // For a recording, created_at is the stem of the file name, prefix included, not a time read
    // from the disk.
    EXPECT_EQ(b.created_at, "b_2024-01-01_00-00-00.000");
    EXPECT_EQ(b.size, 5U);
    EXPECT_EQ(b.duration_s, 12U);
    EXPECT_EQ(b.brix_server_version, "0.1.1");
    EXPECT_EQ(b.stop_reason, "manual");
    EXPECT_TRUE(b.has_thumbnail);
    EXPECT_FALSE(b.is_active);
    for (const auto& other : {listed[1], listed[2]}) {
        EXPECT_FALSE(other.duration_s) << other.filename;
        EXPECT_FALSE(other.stop_reason) << other.filename;
        EXPECT_FALSE(other.brix_server_version) << other.filename;
        EXPECT_FALSE(other.has_thumbnail) << other.filename;
    }
}

TEST_F(MediaStoreTest, TheRecordingInProgressIsActiveWithItsElapsedTime) {
    recording("now.mkv");
    recording("old.mkv");
    // The pair names the active file and its start second, and the last argument is the current
    // second: 1042 - 1000 gives 42 elapsed.
    const auto listed = store_.list_recordings({"now.mkv", 1000}, 1042);
    ASSERT_EQ(names(listed), (std::vector<std::string>{"old.mkv", "now.mkv"}));
    EXPECT_FALSE(listed[0].is_active);
    EXPECT_TRUE(listed[1].is_active);
    EXPECT_EQ(listed[1].elapsed_s, 42U);
    // An unknown start keeps it active without an elapsed time; so does a start in the future.
    EXPECT_TRUE(store_.list_recordings({"now.mkv", 0}, 1042)[1].is_active);
    EXPECT_FALSE(store_.list_recordings({"now.mkv", 0}, 1042)[1].elapsed_s);
    EXPECT_FALSE(store_.list_recordings({"now.mkv", 2000}, 1042)[1].elapsed_s);
}

TEST_F(MediaStoreTest, DeletionRefusesNamesLinksAndTheRecordingInProgress) {
    recording("keep.mkv");
    // The link points at the recording in progress, yet the fault expected below is the one for
    // the link itself, not kInProgress.
    fs::create_symlink(dir_ / "recordings/keep.mkv", dir_ / "recordings/link.mkv");
    // The names are std::string so that one can hold a NUL byte: built with an explicit length of
    // 7, it reaches the store whole instead of ending after "a".
    const struct {
        std::string name;
        MediaFault fault;
        std::string text;
    } cases[] = {
        {"../keep.mkv", MediaFault::kRefused, "Invalid filename"},
        {"a..b.mkv", MediaFault::kRefused, "Invalid filename"},
        {"sub/keep.mkv", MediaFault::kRefused, "Invalid filename"},
        {"sub\\keep.mkv", MediaFault::kRefused, "Invalid filename"},
        {"keep.MKV", MediaFault::kRefused, "Invalid filename"},
        {"keep.png", MediaFault::kRefused, "Invalid filename"},
        {std::string(252, 'a') + ".mkv", MediaFault::kRefused, "Invalid filename"},  // 256 bytes
        {std::string("a\0b.mkv", 7), MediaFault::kRefused, "Invalid filename"},
        {"", MediaFault::kRefused, "Invalid filename"},
        {"link.mkv", MediaFault::kRefused, "Invalid recording file"},
        {"missing.mkv", MediaFault::kNotFound, "Recording not found"},
        {"keep.mkv", MediaFault::kInProgress, "Recording in progress"},
    };
    for (const auto& c : cases) {
        const auto deleted = store_.delete_recording(c.name, {"keep.mkv", 1});
        ASSERT_FALSE(deleted) << c.name;
        EXPECT_EQ(deleted.error().fault, c.fault) << c.name;
        EXPECT_EQ(deleted.error().text, c.text) << c.name;
    }
    // A refusal leaves the disk as it was, for the link as well as for its target.
    EXPECT_TRUE(present("recordings/link.mkv"));
    EXPECT_TRUE(present("recordings/keep.mkv"));
    // 255 bytes is still a name.
    const auto longest = std::string(251, 'a') + ".mkv";
    recording(longest);
    EXPECT_TRUE(store_.delete_recording(longest, {}));
}

// The thumbnail and the sidecar go with the recording. A companion that does not exist, such as
// the sidecar of "two", does not turn the deletion into a failure.
TEST_F(MediaStoreTest, DeletionTakesTheCompanionsAlong) {
    recording("one.mkv");
    sidecar("one", "{}");
    dir_.write("recordings/one.thumb.jpg", "t");
    recording("two.mkv");
    dir_.write("recordings/two.thumb.jpg", "t");  // no sidecar
    EXPECT_TRUE(store_.delete_recording("one.mkv", {}));
    EXPECT_TRUE(store_.delete_recording("two.mkv", {}));
    for (const auto* gone : {"one.mkv", "one.meta.json", "one.thumb.jpg", "two.mkv", "two.thumb.jpg"}) {
        EXPECT_FALSE(present(std::string("recordings/") + gone)) << gone;
    }
}

TEST_F(MediaStoreTest, TheSweepRemovesOnlyCompanionsWhoseRecordingIsGone) {
    EXPECT_EQ(store_.sweep_orphan_companions(), 0U);  // no directory
    recording("kept.mkv");
    sidecar("kept", "{}");
    dir_.write("recordings/kept.thumb.jpg", "t");
    sidecar("gone", "{}");
    dir_.write("recordings/gone.thumb.jpg", "t");
    dir_.write("recordings/.meta.json", "{}");  // the stem "" has no recording either
    dir_.write("recordings/notes.txt", "x");
    // The three are gone.meta.json, gone.thumb.jpg and .meta.json. notes.txt has no recording
    // either, but it does not carry a companion's suffix and is left alone.
    EXPECT_EQ(store_.sweep_orphan_companions(), 3U);
    EXPECT_TRUE(present("recordings/kept.meta.json"));
    EXPECT_TRUE(present("recordings/kept.thumb.jpg"));
    EXPECT_TRUE(present("recordings/notes.txt"));
    EXPECT_FALSE(present("recordings/gone.meta.json"));
    EXPECT_FALSE(present("recordings/gone.thumb.jpg"));
}

TEST_F(MediaStoreTest, SnapshotsListNewestFirstAndEqualSecondsByNameDescending) {
    EXPECT_TRUE(store_.list_snapshots().empty());
    snapshot("a.jpg", 2000);
    snapshot("c.jpg", 1000, "12345");
    snapshot("b.jpg", 2000);
    // This file and e.png have the latest time and would head the list if their extensions were
    // accepted, so the size of 3 below also proves that they are skipped.
    snapshot("d.JPG", 3000);
    snapshot("e.png", 3000);
    const auto listed = store_.list_snapshots();
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].filename, "b.jpg");
    EXPECT_EQ(listed[1].filename, "a.jpg");
    EXPECT_EQ(listed[2].filename, "c.jpg");
    // A snapshot has two dates: created_at is the stem of its name, created_at_unix its
    // modification time.
    EXPECT_EQ(listed[2].created_at, "c");
    EXPECT_EQ(listed[2].size, 5U);
    EXPECT_EQ(listed[2].created_at_unix, 1000U);

    EXPECT_EQ(store_.delete_snapshot("c.png").error().text, "Invalid filename");
    EXPECT_EQ(store_.delete_snapshot("x.jpg").error().text, "Snapshot not found");
    EXPECT_TRUE(store_.delete_snapshot("c.jpg"));
    EXPECT_FALSE(present("snapshots/c.jpg"));
}

// Names no longer tell the age once the prefix changes: the prune goes by when each began.
TEST_F(MediaStoreTest, RecordingsPruneKeepsTheLatestStartedAndTheOneInProgress) {
    // A started_at in the sidecar takes precedence over the modification time: 01:40:00 is second
    // 6000 and 01:23:20 is second 5000. That gives alpha 6000, 2025-06 5000, beta 4000 and zeta
    // 1000, whereas by name zeta and beta would come first.
    const struct {
        std::string name;
        std::int64_t mtime;
        std::optional<std::string> started_at;
    } files[] = {
        {"zeta_2024-01-01_00-00-00.000.mkv", 1'000, std::nullopt},                  // oldest
        {"alpha_2026-01-01_00-00-00.000.mkv", 5'000, "1970-01-01T01:40:00+00:00"},  // newest: 6000
        {"2025-06-01_00-00-00.000.mkv", 9'000, "1970-01-01T01:23:20+00:00"},        // 5000
        {"beta_2025-01-01_00-00-00.000.mkv", 4'000, std::nullopt},
        {"active.mkv", 500, std::nullopt},  // in progress, older than all
    };
    for (const auto& f : files) {
        const auto path = recording(f.name, "1234567890");
        set_mtime(path, f.mtime);
        const auto stem = f.name.substr(0, f.name.size() - 4);
        if (f.started_at) sidecar(stem, R"({"started_at": ")" + *f.started_at + R"("})");
        dir_.write("recordings/" + stem + ".thumb.jpg", "t");
    }
    sidecar("orphan", "{}");
    const test::LogCapture log("brix_server::services::camera");
    const auto pruned = prune_oldest_recordings(store_, 2, {"active.mkv", 400}, 10'000);
    // Keeping two leaves alpha and 2025-06, so beta and zeta go at 10 bytes each. The active
    // recording stays in addition to those two, which is why three names remain.
    EXPECT_EQ(pruned.deleted, 2U);
    EXPECT_EQ(pruned.freed_bytes, 20U);
    EXPECT_EQ(
        names(store_.list_recordings({}, 0)),
        (std::vector<std::string>{"alpha_2026-01-01_00-00-00.000.mkv", "active.mkv", "2025-06-01_00-00-00.000.mkv"}));
    EXPECT_FALSE(present("recordings/zeta_2024-01-01_00-00-00.000.thumb.jpg"));
    EXPECT_FALSE(present("recordings/orphan.meta.json"));
    // Only "orphan" is counted: the companions of the two pruned recordings left together with
    // them.
    EXPECT_EQ(log.count("prune_oldest_recordings: cleaned 1 orphan sidecar file(s)"), 1U);

    // Three recordings are left and three may stay, so nothing is pruned, but the sweep for
    // orphans still runs and reports with a different message.
    sidecar("stray", "{}");
    EXPECT_EQ(prune_oldest_recordings(store_, 3, {}, 10'000).deleted, 0U);
    EXPECT_EQ(log.count("keep_newest=3 covered the list, but cleaned 1 orphan sidecar file(s)"), 1U);
}

TEST_F(MediaStoreTest, SnapshotsPruneCountsOnlyWhatItRemoved) {
    snapshot("new.jpg", 3000);
    snapshot("b.jpg", 2000, "22");
    snapshot("a.jpg", 2000, "333");
    fs::create_symlink(dir_ / "snapshots/new.jpg", dir_ / "snapshots/link.jpg");
    // Dates the link itself at 1000 and puts it last. If the link counted with its target's 3000,
    // it would take the second place to keep and b.jpg would be pruned.
    set_mtime(dir_ / "snapshots/link.jpg", 1000);
    const test::LogCapture log("brix_server::services::camera");
    const auto pruned = prune_oldest_snapshots(store_, 2);
    // The order is new, b, a, link; the equal times of b and a are settled by name, descending.
    // Keeping two makes a.jpg and the link candidates, and the refused link adds nothing to either
    // total.
    EXPECT_EQ(pruned.deleted, 1U);
    EXPECT_EQ(pruned.freed_bytes, 3U);  // a.jpg; the link is refused
    EXPECT_EQ(log.count("prune_oldest_snapshots: delete of link.jpg failed: Invalid snapshot file"), 1U);
    EXPECT_TRUE(present("snapshots/b.jpg"));
    EXPECT_TRUE(present("snapshots/link.jpg"));
    EXPECT_EQ(prune_oldest_snapshots(store_, 5).deleted, 0U);
}

}  // namespace
}  // namespace brix::camera
