/*
 * Runs backups of real SQLite files in a temporary directory and inspects what lands on disk. The
 * fixture builds a 200-row source database, and most tests pass it or a special-purpose one to
 * create_backup, then open the copy read-only or list the backup directory. The result is either
 * an error text or a path with its name and size, so each test asserts which one it got before
 * using it. Helpers arrange the hard conditions: steady writes, a damaged page, a file that cannot
 * be written.
 */
#include "services/backup/sqlite_backup.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/dir_entries.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using sqlite_backup::create_backup;

// A WAL-mode database file with one table of `rows` rows of `row_bytes` random bytes.
void make_database(const fs::path& path, int rows, int row_bytes = 1000) {
    auto db = Database::open_connection(path);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB NOT NULL)");
    // One transaction around all the inserts means one commit for the whole table instead of one
    // per row, which matters for the 30000-row caller.
    db.exec("BEGIN");
    SQLite::Statement insert(db, "INSERT INTO t (payload) VALUES (randomblob(?1))");
    for (int i = 0; i < rows; ++i) {
        insert.bind(1, row_bytes);
        insert.exec();
        // A stepped statement must be reset before it can be bound and run again.
        insert.reset();
    }
    db.exec("COMMIT");
}

std::string pragma_text(const fs::path& file, const char* pragma) {
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    return db.execAndGet(pragma).getString();
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. If stat
// fails, the expectation is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SqliteBackup : public testing::Test {
protected:
    // The body runs after the members below are initialised, so db_path_ is already valid here.
    SqliteBackup() { make_database(db_path_, 200); }

    // Must stay declared before the two paths, which are built from it.
    test::TempDir dir_;
    const fs::path db_path_ = dir_ / "zub.db";
    const fs::path backups_ = dir_ / "data/backups";
};

// Writes one row a second on a connection of its own, as the server's threads do.
class SteadyWriter {
public:
    // The path is captured by value, so the thread does not depend on the caller's object. The
    // jthread supplies the stop token itself.
    explicit SteadyWriter(const fs::path& db) : thread_([this, db](std::stop_token stop) { run(db, stop); }) {}
    ~SteadyWriter() { stop(); }
    // May be called repeatedly: once joined, the thread is no longer joinable. The test below
    // calls it explicitly and the destructor calls it again.
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run(const fs::path& path, std::stop_token stop) {
        auto db = Database::open_connection(path);
        std::mutex mutex;
        std::condition_variable_any tick;
        while (!stop.stop_requested()) {
            db.exec("INSERT INTO t (payload) VALUES (randomblob(1000))");
            std::unique_lock lock(mutex);
            // Nothing notifies this condition and the predicate is always false, so the wait ends
            // after a second or as soon as a stop is requested. A plain sleep would hold up
            // stop().
            tick.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        }
    }

    std::jthread thread_;
};

TEST_F(SqliteBackup, FinishesUnderSteadyWritesWithEveryRowCommittedBefore) {
    make_database(dir_ / "big.db", 30000);  // about 30 MB: many seconds of paced steps
    const auto big = dir_ / "big.db";
    // Read before the writer starts. Ids in a fresh table run from 1 without gaps, so this is both
    // the highest id and the row count, 30000.
    const auto before = std::stoll(pragma_text(big, "SELECT MAX(id) FROM t"));
    SteadyWriter writer(big);
    // The async policy is needed: a deferred call would never report ready in the timed wait
    // below.
    auto copy = std::async(std::launch::async, [&] { return create_backup(big, backups_); });
    // A copy that restarts at every write would never end; end the writes to get the thread back.
    if (copy.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        // A non-fatal failure, so the writer is still stopped and the copy can finish before get()
        // is called.
        ADD_FAILURE() << "the backup did not finish under writes";
        writer.stop();
    }
    const auto made = copy.get();
    writer.stop();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(pragma_text(made->path, "PRAGMA integrity_check"), "ok");
    SQLite::Database copy_db(made->path, SQLite::OPEN_READONLY);
    // Rows from the writer have ids above `before`, so the count is exact whether or not the copy
    // includes some of them.
    EXPECT_EQ(copy_db.execAndGet("SELECT COUNT(*) FROM t WHERE id <= " + std::to_string(before)).getInt64(), before);
}

TEST_F(SqliteBackup, NamesSizeAndPathThroughALinkedDirectory) {
    fs::create_directories(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    const auto made = create_backup(db_path_, dir_ / "link");
    ASSERT_TRUE(made) << made.error();
    // 11 characters of "zub_backup_", 16 of time stamp with its underscore, 8 random ones and 3 of
    // ".db" make 38.
    EXPECT_EQ(made->file_name.size(), 38u);
    EXPECT_TRUE(made->file_name.starts_with("zub_backup_")) << made->file_name;
    // The reported path must have the link resolved. Canonical form on this side also covers a
    // temporary directory that itself lies under a link.
    EXPECT_EQ(made->path, fs::canonical(dir_ / "real") / made->file_name);
    EXPECT_EQ(made->size_bytes, fs::file_size(made->path));
    // An exact listing also proves that no temporary or journal file is left beside the backup.
    EXPECT_EQ(test::names_in(dir_ / "real"), std::vector<std::string>{made->file_name});
    SQLite::Database copy(made->path, SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM t").getInt(), 200);
}

TEST(SqliteBackupNames, TimeStampFirstThenRandomPart) {
    const auto now = Clock::System(std::chrono::seconds(1748746800));  // 2025-06-01 03:00:00 UTC
    // Both names come from the same instant, so only the random part can make them differ.
    const auto a = sqlite_backup::new_backup_names(now);
    const auto b = sqlite_backup::new_backup_names(now);
    EXPECT_TRUE(a.file_name.starts_with("zub_backup_20250601_030000_")) << a.file_name;
    EXPECT_NE(a.file_name, b.file_name);
    EXPECT_TRUE(a.temp_name.starts_with(a.file_name + ".")) << a.temp_name;
    EXPECT_TRUE(a.temp_name.ends_with(".tmp"));
    EXPECT_EQ(a.temp_name.size(), 38u + 1 + 32 + 4);
}

// Overwrites one b-tree page of a rollback-journal database with garbage: SQLite copies it
// without complaint, and the check of the copy finds it.
void corrupt_a_page(const fs::path& path) {
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // In rollback-journal mode committed pages are in the main file itself, so the raw write
        // below hits live data rather than pages a WAL file could override.
        db.exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)");
        // 300 rows of 500 bytes are about 150000 bytes, over 36 pages of 4096, so the page
        // overwritten below lies well inside the file.
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO t (payload) SELECT randomblob(500) FROM n");
    }
    const std::string garbage(4096, '\xff');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Offset 16384 is the start of the fifth page at a page size of 4096. The first page, with the
    // file header and the schema, stays intact, so the database still opens.
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 4 * 4096), 4096);
    ::close(fd);
}

TEST_F(SqliteBackup, FailuresLeaveNoFileBehind) {
    struct Case {
        std::string name;
        // Receives the test's local paths by reference and may redirect either one before the
        // backup runs.
        std::function<void(fs::path& db, fs::path& backups)> arrange;
        std::string error_start;
        // Tells how far the attempt got: a missing source is refused before the directory is
        // created, a failed check comes after.
        bool backups_dir_made;
    };
    const Case cases[] = {
        {"missing source", [&](fs::path& db, fs::path&) { db = dir_ / "absent.db"; }, "source database file is missing",
         false},
        {"directory as source", [&](fs::path& db, fs::path&) { db = dir_.path(); }, "source database file is missing",
         false},
        {"file where the directory goes",
         [&](fs::path&, fs::path& backups) { backups = dir_.write("plain-file", "x"); },
         "backup directory is not writable: ", false},
        {"page that fails the check",
         [&](fs::path& db, fs::path&) {
             db = dir_ / "corrupt.db";
             corrupt_a_page(db);
         },
         "backup integrity check failed: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have created the directory, which would spoil the existence check
        // below.
        fs::remove_all(backups_);
        fs::path db = db_path_;
        fs::path backups = backups_;
        c.arrange(db, backups);
        const auto made = create_backup(db, backups);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().starts_with(c.error_start)) << made.error();
        // Looks at the fixture's directory even when the case redirected `backups`, so the
        // plain-file case expects it to be absent.
        EXPECT_EQ(fs::exists(backups_), c.backups_dir_made);
        EXPECT_EQ(test::names_in(backups_), std::vector<std::string>{});
    }
}

TEST_F(SqliteBackup, ANameTakenAlreadyIsLeftAlone) {
    // Names drawn up front let the test plant a file under the final name. A clash between random
    // names could not be provoked otherwise.
    auto names = sqlite_backup::new_backup_names(system_clock().system_now());
    fs::create_directories(backups_);
    const auto taken = dir_.write("data/backups/" + names.file_name, "someone else's");
    const auto made = sqlite_backup::create_backup_as(db_path_, backups_, names, system_clock());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "a backup with the generated name already exists; retry");
    EXPECT_EQ(test::read_file(taken), "someone else's");
    // The planted file is the only entry, so the refused attempt also removed its temporary file.
    EXPECT_EQ(test::names_in(backups_), std::vector<std::string>{names.file_name});
}

// Root ignores permission bits: the immutable attribute refuses it writing too.
bool make_unwritable(const fs::path& file, bool on) {
    if (::geteuid() != 0) return ::chmod(file.c_str(), on ? 0444 : 0644) == 0;
    // Opening for reading is enough to change the attributes, and it is the only way to clear
    // them, as an immutable file refuses to be opened for writing.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that other attributes survive. If the read fails, the
    // short circuit below skips the write.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(SqliteBackup, AReadOnlySourceIsCopiedThroughTheReadOnlyOpen) {
    const auto source = dir_ / "readonly.db";
    {
        SQLite::Database db(source, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (x); INSERT INTO t VALUES (42)");
    }
    if (!make_unwritable(source, true)) GTEST_SKIP() << "this file system cannot make a file unwritable";
    // Confirms the precondition: if a read-write open still worked, a successful backup would say
    // nothing about the read-only route.
    const bool refused = ::open(source.c_str(), O_RDWR | O_CLOEXEC) < 0;
    const auto made = create_backup(source, backups_);
    // Undone before any assertion can return early, since an immutable file cannot be deleted with
    // the temporary directory.
    make_unwritable(source, false);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(made) << made.error();
    SQLite::Database copy(made->path, SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("SELECT x FROM t").getInt(), 42);
}

TEST_F(SqliteBackup, OwnerOnlyDirectoryAndFileUnderAnOpenUmask) {
    // Under mask 022 default creation modes would end as 0755 and 0644, so the expected 0700 and
    // 0600 must be set deliberately. The mask is process-wide and is restored before the
    // assertions.
    const mode_t old_mask = ::umask(022);
    const auto fresh = create_backup(db_path_, backups_);
    // Loosens the existing directory, so the second backup has to tighten it again, not just
    // create it correctly.
    fs::permissions(backups_, fs::perms(0755));
    const auto again = create_backup(db_path_, backups_);
    ::umask(old_mask);
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(mode_of(backups_), 0700u);
    EXPECT_EQ(mode_of(fresh->path), 0600u);
    EXPECT_EQ(mode_of(again->path), 0600u);
}

TEST_F(SqliteBackup, StaleTemporaryFilesGoYoungOnesStay) {
    fs::create_directories(backups_);
    const auto old_temp = dir_.write("data/backups/zub_backup_20250101_000000_aaaaaaaa.db.0123.tmp", "cut off");
    const auto young_temp = dir_.write("data/backups/zub_backup_20250101_000000_bbbbbbbb.db.4567.tmp", "copying");
    // As old as the stale file and also ending in .tmp, but without the backup name pattern, so
    // cleanup must pass it by.
    const auto old_other = dir_.write("data/backups/notes.tmp", "not a backup's");
    const auto two_hours_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                   (system_clock().system_now() - std::chrono::hours(2)).time_since_epoch())
                                   .count();
    const struct timespec times[2] = {{two_hours_ago, 0}, {two_hours_ago, 0}};
    // The young file is left out and keeps the modification time of its recent writing.
    for (const auto& file : {old_temp, old_other}) ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto made = create_backup(db_path_, backups_);
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(fs::exists(old_temp));
    EXPECT_TRUE(fs::exists(young_temp));
    EXPECT_TRUE(fs::exists(old_other));
}

}  // namespace
}  // namespace brix
