/*
 * Exercises the file-writing helpers against real pipes, device files and temporary directories.
 * write_all() pushes a whole buffer through a descriptor, write_file() creates or overwrites a
 * file or replaces it by way of a temporary and a rename, copy_all() copies up to a bound, and
 * sync_directory() syncs a directory. Failures come back as values, and those of write_file() also
 * name the step that failed, so the tests check both the error and what is left on disk.
 */
#include "platform/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

namespace fs = std::filesystem;

// Keeps only the nine permission bits; st_mode also holds the file type, which would spoil a
// comparison with 0600.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(WriteAll, APipeTakesABufferLargerThanItsCapacityWhole) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // 1 MiB is more than a pipe holds by default, so the write can finish only while the reader
    // thread drains the other end.
    std::string bytes(1 << 20, '\0');
    // The pattern repeats every 256 bytes, so a shift by less than that shows up in the
    // comparison, as a loss does in the length.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string received;
    std::jthread reader([&] {
        char chunk[4096];
        for (ssize_t got; (got = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) received.append(chunk, got);
    });
    EXPECT_TRUE(write_all(write_end.get(), bytes));
    // Closes the write end so that read() returns 0 and the reader's loop ends; otherwise join()
    // would wait forever.
    write_end.reset();
    reader.join();
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, KeepsTheFailingCallsError) {
    // On Linux, writing to /dev/full fails with "no space left on device", which gives a real
    // write error without filling a disk.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_EQ(write_all(full.get(), "x").error(), std::errc::no_space_on_device);
    const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(write_all(read_only.get(), "x").error(), std::errc::bad_file_descriptor);
}

TEST(WriteFile, WritesInPlaceWithTheModeAndTheCreateItAsksFor) {
    const test::TempDir dir;
    const auto file = dir.write("file", "an older and longer content");
    // The new content is shorter than the old, so the check below also shows that nothing of the
    // old tail remains.
    ASSERT_TRUE(write_file(file, "new", {.sync = true}));
    EXPECT_EQ(test::read_file(file), "new");

    const auto secret = dir / "secret";
    ASSERT_TRUE(write_file(secret, "s", {.mode = 0600, .exclusive = true}));
    EXPECT_EQ(permissions(secret), 0600u);
    const auto taken = write_file(secret, "again", {.exclusive = true});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().step, WriteStep::kCreate);
    EXPECT_EQ(taken.error().error, std::errc::file_exists);
    EXPECT_EQ(test::read_file(secret), "s");

    // A planted link is never followed by an exclusive create.
    const auto victim = dir.write("victim", "untouched");
    fs::create_symlink(victim, dir / "planted");
    EXPECT_FALSE(write_file(dir / "planted", "x", {.exclusive = true}));
    EXPECT_EQ(test::read_file(victim), "untouched");

    const auto missing = write_file(dir / "no/such/dir/file", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, WriteStep::kCreate);
    EXPECT_FALSE(missing.error().at_rename());
}

TEST(WriteFile, AReplacementGoesThroughItsTemporaryAndLeavesNoneBehind) {
    const test::TempDir dir;
    const auto target = dir.write("target", "old");
    // A stale temporary that is a link out of the directory is removed, not written through.
    const auto victim = dir.write("victim", "untouched");
    fs::create_symlink(victim, dir / "target.tmp");
    // The temporary is named relative to the target's directory. It becomes the target by the
    // rename, which is why the target ends up with the mode given here and not its old one.
    ASSERT_TRUE(write_file(target, "new", {.mode = 0600, .replace_through = "target.tmp"}));
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(permissions(target), 0600u);
    EXPECT_EQ(test::read_file(victim), "untouched");
    // symlink_status() looks at the link itself; a plain exists() would follow it and report on
    // the victim.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target.tmp")));

    // A directory cannot be replaced by a file: the rename fails and takes the temporary with it.
    fs::create_directories(dir / "occupied/inside");
    const auto occupied = write_file(dir / "occupied", "x", {.replace_through = "occupied.tmp"});
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error().step, WriteStep::kRename);
    EXPECT_TRUE(occupied.error().at_rename());
    EXPECT_FALSE(fs::exists(dir / "occupied.tmp"));
}

// A bound as the staged file's checked size: a file that ends at it copies whole, one that goes on
// is refused with nothing past the bound written, at the read buffer's edges too.
TEST(CopyAll, CopiesAFileThatEndsAtItsBoundAndNoBytePastIt) {
    const test::TempDir dir;
    // Has to match the size of copy_all()'s read buffer for the cases below to fall on its edges.
    constexpr std::size_t kBuffer = 64 * 1024;
    const struct {
        std::size_t file_bytes;
        std::uint64_t bound;
    } cases[] = {{0, 0},
                 {1, 0},
                 {kBuffer, kBuffer},
                 {kBuffer + 1, kBuffer},
                 {kBuffer - 1, kBuffer},
                 {3 * kBuffer + 5, 3 * kBuffer + 5},
                 {3 * kBuffer + 5, 2 * kBuffer + 7}};
    for (const auto& c : cases) {
        std::string bytes(c.file_bytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
        const UniqueFd in(::open(dir.write("in", bytes).c_str(), O_RDONLY | O_CLOEXEC));
        // The cases share one directory, so O_TRUNC clears the previous case's output before its
        // size is checked.
        const UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const auto copied = copy_all(in.get(), out.get(), c.bound);
        // A file as long as its bound still fits. In the last case 196613 bytes meet a bound of
        // 131079, so the copy is refused with at most 131079 bytes written.
        const bool fits = c.file_bytes <= c.bound;
        EXPECT_EQ(copied.has_value(), fits) << c.file_bytes << " of " << c.bound;
        if (fits) {
            EXPECT_EQ(fs::file_size(dir / "out"), c.file_bytes);
        } else {
            EXPECT_EQ(copied.error(), std::errc::file_too_large);
            // An upper limit and not an exact size: a refused copy may stop anywhere up to the
            // bound.
            EXPECT_LE(fs::file_size(dir / "out"), c.bound) << c.file_bytes;
        }
    }
}

TEST(SyncDirectory, NamesWhyItCannot) {
    const test::TempDir dir;
    EXPECT_TRUE(sync_directory(dir.path()));
    EXPECT_EQ(sync_directory(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(sync_directory(dir.write("file", "")).error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace brix::platform
