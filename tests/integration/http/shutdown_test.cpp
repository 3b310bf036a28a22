// The real binary: start-up in its order, the named threads, and SIGTERM through the shutdown
// hooks to exit 0 with every thread it started ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "release_version.hpp"
#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

// Each test starts the server as a child process on a temporary data directory, waits until it
// serves, polls the names of its threads, stops it with SIGTERM and only then reads its captured
// stderr, whose last lines come from the shutdown itself. Thread names come from the kernel's
// /proc entries, so the server needs no hook for the test. The tests differ in the update and
// backup switches: one expects those two threads absent, the other expects them running before the
// stop.
std::multiset<std::string> thread_names(pid_t pid) {
    std::multiset<std::string> names;
    // The task directory has one entry per thread, the main thread included.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        auto name = test::read_file(task.path() / "comm");
        // The kernel ends comm with a newline, which would keep a name from matching; back() on an
        // empty string is undefined, hence the check before it.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
    }
    return names;
}

// Each needle appears in the text, after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
    std::size_t at = 0;
    for (const auto& needle : needles) {
        const auto found = text.find(needle, at);
        // A failed ASSERT returns from this helper only, so the first missing needle is reported
        // and the calling test goes on.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\n" << text;
        // Searching on from the end of the match makes two equal needles need two occurrences;
        // other text may lie between needles.
        at = found + needle.size();
    }
}

TEST(Shutdown, StartsInOrderServesAndStopsCleanlyOnSigterm) {
    test::TempDir data;
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_INITIAL_ADMIN_PASSWORD=first-Pass1",
         "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0"},
        data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();

    // A thread takes its name once it runs, which may be just after the server answers.
    const std::vector<std::string> named = {"db-retention",    "applogger",       "zub-pulse",
                                            "vpn-reconciler",  "load-history-sa", "camera-supervis",
                                            "camera-auto-rec", "telem-logger",    "flight-walk"};
    // Kept outside the lambda so that the last snapshot is there for the checks below; a multiset,
    // so that a thread started twice counts 2 and fails.
    std::multiset<std::string> names;
    EXPECT_TRUE(test::eventually([&] {
        names = thread_names(server.pid());
        return std::ranges::all_of(named, [&](const std::string& name) { return names.count(name) == 1; });
    })) << "threads not all named";
    for (const auto& name : named) EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("zub-ota"), 0u);
    // Linux keeps at most 15 bytes of a thread name, so the names looked for here are cut to that
    // length.
    EXPECT_EQ(names.count("zub-backup-sche"), 0u);

    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
    expect_in_order(
        server.stderr_text(),
        {"Starting Zub v" BRIX_VERSION, "Database: " + (data / "zub.db").string(), "db: migration 52 applied",
         "telemetry: auto-started from persisted config", "ota: disabled (ZUB_OTA_ENABLED=0 or set to falsey)",
         "backup scheduler: disabled (ZUB_BACKUP_AUTO_ENABLED=0)",
         "Listening on http://127.0.0.1:", "HTTP server stopped, running graceful shutdown hooks",
         "Graceful shutdown complete", "shutdown: every background thread has ended"});
}

TEST(Shutdown, EndsTheUpdateAndBackupThreadsToo) {
    test::TempDir data;
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_LOG=info", "ZUB_INITIAL_ADMIN_PASSWORD=first-Pass1",
         "ZUB_OTA_ENABLED=1", "ZUB_BACKUP_AUTO_ENABLED=1"},
        data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    std::multiset<std::string> names;
    EXPECT_TRUE(test::eventually([&] {
        names = thread_names(server.pid());
        return names.count("zub-ota") == 1 && names.count("zub-backup-sche") == 1;
    }));
    EXPECT_EQ(names.count("zub-ota"), 1u);
    EXPECT_EQ(names.count("zub-backup-sche"), 1u);

    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
    expect_in_order(server.stderr_text(),
                    {"Graceful shutdown complete", "shutdown: every background thread has ended"});
}

}  // namespace
}  // namespace brix
