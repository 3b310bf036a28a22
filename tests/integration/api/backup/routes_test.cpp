// The backup routes over the real server: backups of the fixture's own database, the listing
// and download over files laid out in its backups directory, and a fake df for the free-space
// figures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include "db/database.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/dir_entries.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

// The variable for the free-space floor is removed, so a value from the outer environment cannot
// decide these tests. It may change while the application runs: the route goes by the value at the
// time of the request, which FreeSpaceFloor relies on.
class BackupRoutes : public testing::Test {
protected:
    BackupRoutes() { env_.unset("ZUB_BACKUP_MIN_FREE_MB"); }

    test::HttpReply call(std::string method, std::string target,
                         const auth::Claims& claims = test::admin_claims()) const {
        return app_.call_as(claims, {.method = std::move(method), .target = std::move(target)});
    }
    // The status is checked without stopping, and the body is printed if it differs. A body that
    // is not a JSON object then throws.
    boost::json::object json(const test::HttpReply& reply, int status = 200) const {
        EXPECT_EQ(reply.status, status) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    std::string error(const test::HttpReply& reply) const {
        return std::string(boost::json::parse(reply.body).at("error").as_string());
    }
    fs::path backups() const { return app_.data() / "backups"; }
    fs::path put(const std::string& name, std::string_view bytes = "0123456789") const {
        return app_.data().write("backups/" + name, bytes);
    }

    // Declared before the application, so it is destroyed after it.
    test::ScopedEnv env_;
    test::AppFixture app_;
};

TEST_F(BackupRoutes, CreateAnswers201WithTheFileAndLogsIt) {
    const auto reply = call("POST", "/api/backup/create");
    const auto answer = json(reply, 201);
    // Position 1 is right behind the opening brace: the file name has to be the first key of the
    // answer, which is checked on the text.
    EXPECT_EQ(reply.body.find("\"filename\""), 1u) << reply.body;
    EXPECT_EQ(answer.at("status"), "ok");
    const std::string name(answer.at("filename").as_string());
    // The size comes from the file on disk, so the log line below is held against what was really
    // written.
    const auto size = fs::file_size(backups() / name);
    EXPECT_GT(size, 0u);
    const auto lines = test::app_log_lines(*app_.services().database, *app_.services().app_log, "backup");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"info Backup created: " + name + " (" + std::to_string(size) + " bytes)"}));
    EXPECT_EQ(call("POST", "/api/backup/create", readonly_claims(app_)).status, 403);
}

TEST_F(BackupRoutes, FreeSpaceFloor) {
    // The fixture's database is far below 1 MiB: the computed floor is 50 MB.
    struct Case {
        std::optional<std::string> floor_variable;
        int df_exit;
        int status;
        bool df_asked;
    };
    // The fake df reports 10485760 bytes, which is 10 MB. " 80" must not be read as 80, or the
    // message would ask for 80 MB instead of 50. "+5" must be read as 5: the computed floor of 50
    // would refuse the backup, while 10 against 5 lets it through.
    const Case cases[] = {
        {std::nullopt, 0, 400, true},                                // 10 MB free against 50
        {"0", 0, 201, false},                                        // no question asked at all
        {" 80", 0, 400, true},                                       // unreadable: the computed floor
        {"+5", 0, 201, true},         {std::nullopt, 1, 201, true},  // no figure: the backup goes ahead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floor_variable.value_or("unset") + " df exit " + std::to_string(c.df_exit));
        // Made anew in each round, so the number of calls to df starts from zero.
        const test::FakeHelpers fakes({"df"});
        fakes.set_stdout("df", "1B-blocks Avail\n1000000000 10485760\n");
        // With exit code 1 the figures are still printed, but they must not be used: 10 MB against
        // 50 would refuse the backup.
        fakes.set_exit("df", c.df_exit);
        if (c.floor_variable) {
            env_.set("ZUB_BACKUP_MIN_FREE_MB", *c.floor_variable);
        } else {
            env_.unset("ZUB_BACKUP_MIN_FREE_MB");
        }
        const auto reply = call("POST", "/api/backup/create");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 400) {
            EXPECT_EQ(error(reply),
                      "Insufficient disk space for backup: need 50 MB free, have 10 MB. Prune old backups or set "
                      "ZUB_BACKUP_MIN_FREE_MB=0 to override.");
        }
        EXPECT_EQ(fakes.calls("df").size(), c.df_asked ? 1u : 0u);
    }
}

TEST_F(BackupRoutes, ListNewestFirstWithTotalsAndPages) {
    const test::FakeHelpers fakes({"df"});
    fakes.set_stdout("df", " 1B-blocks     Avail\n  1000000  400000\n");
    // Asked before any file is laid out: with no backups there is no oldest time, and the answer
    // is null, not 0.
    EXPECT_EQ(json(call("GET", "/api/backup/list")).at("oldest_unix"), nullptr);
    for (int i = 0; i < 10; ++i) {
        // The sizes run from 1 to 10 bytes, 55 in all. The times added are 0, 7, 4, 1, 8, 5, 2, 9,
        // 6, 3 for b0 to b9: each value occurs once, so the order has no ties.
        const auto file = put("b" + std::to_string(i) + ".db", std::string(static_cast<std::size_t>(i + 1), 'x'));
        test::set_mtime(file, 1700000000 + (i * 7) % 10);  // a scrambled order of times
    }
    // Neither this unfinished copy nor the text file is a backup. If they counted, the total would
    // be 12 files and 75 bytes instead of 10 and 55.
    put("zub_backup_20250101_000000_aaaaaaaa.db.0123.tmp");
    put("notes.txt");

    const auto listed = json(call("GET", "/api/backup/list?limit=3&offset=1"));
    const auto& page = listed.at("backups").as_array();
    ASSERT_EQ(page.size(), 3u);
    // Times 1700000009 (b7), 1700000008 (b4), ...: the page starts at the second newest.
    EXPECT_EQ(page[0].at("filename"), "b4.db");
    EXPECT_EQ(page[0].at("size"), 5);
    EXPECT_EQ(page[1].at("filename"), "b1.db");
    EXPECT_EQ(page[2].at("filename"), "b8.db");
    EXPECT_EQ(listed.at("total"), 10);
    // Totals and the oldest time cover all the backups, not just the three on the page.
    EXPECT_EQ(listed.at("total_size_bytes"), 55);
    EXPECT_EQ(listed.at("oldest_unix"), 1700000000);
    EXPECT_EQ(listed.at("limit"), 3);
    EXPECT_EQ(listed.at("offset"), 1);
    EXPECT_EQ(listed.at("fs_total_bytes"), 1000000);
    EXPECT_EQ(listed.at("fs_free_bytes"), 400000);

    // A limit of 0 is raised to 1. With ten files the entry count cannot show where 500 is cut, so
    // the limit in the answer is read below.
    const std::pair<std::string, std::size_t> bounds[] = {{"?limit=0", 1}, {"?limit=500", 10}, {"", 10}};
    for (const auto& [query, entries] : bounds) {
        const auto bounded = json(call("GET", "/api/backup/list" + query));
        EXPECT_EQ(bounded.at("backups").as_array().size(), entries) << query;
    }
    EXPECT_EQ(json(call("GET", "/api/backup/list?limit=500")).at("limit"), 200);
    // An offset past the end is no error: the page is empty, and the offset and the total are
    // still reported.
    const auto past = json(call("GET", "/api/backup/list?offset=1000"));
    EXPECT_TRUE(past.at("backups").as_array().empty());
    EXPECT_EQ(past.at("offset"), 1000);
    EXPECT_EQ(past.at("total"), 10);
    // Unlike 0, a negative limit is refused and not raised.
    EXPECT_EQ(call("GET", "/api/backup/list?limit=-1").status, 400);
    EXPECT_EQ(call("GET", "/api/backup/list", readonly_claims(app_)).status, 403);
}

TEST_F(BackupRoutes, DownloadHandsOutTheFileAndRefusesOtherNames) {
    put("zub_backup_20250101_000000_aaaaaaaa.db", "backup bytes");
    const auto reply = call("GET", "/api/backup/download/zub_backup_20250101_000000_aaaaaaaa.db");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "backup bytes");
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"zub_backup_20250101_000000_aaaaaaaa.db\"");

    app_.data().write("secret.db", "outside");
    fs::create_symlink(app_.data() / "secret.db", backups() / "link.db");
    // The escapes are decoded before the name is checked: %2F is a slash, %5C a backslash, %25 a
    // percent sign and %20 a space. Two dots in a row are refused even where they lead nowhere. A
    // name may be 255 characters long, so that one gets as far as 404 while 256 is refused.
    const std::pair<std::string, int> names[] = {
        {"..%2Fzub.db", 400},
        {"a..b.db", 400},
        {"a%2Fb.db", 400},
        {"a%5Cb.db", 400},
        {"a%25b.db", 400},
        {"a%20b.db", 400},
        {std::string(256, 'a'), 400},
        {"link.db", 400},
        {"missing.db", 404},
        {std::string(255, 'a'), 404},
    };
    for (const auto& [name, status] : names) {
        const auto refused = call("GET", "/api/backup/download/" + name);
        EXPECT_EQ(refused.status, status) << name;
        EXPECT_EQ(error(refused), status == 400 ? "Invalid filename" : "Backup not found") << name;
    }
    // The administrator got 400 for this name, so the role is checked before the name.
    EXPECT_EQ(call("GET", "/api/backup/download/link.db", readonly_claims(app_)).status, 403);
}

TEST_F(BackupRoutes, ScheduleStatusForAnySessionInDeclarationOrder) {
    // Read-only accounts may ask this, unlike the other backup routes tested here.
    const auto reply = call("GET", "/api/backup/schedule-status", readonly_claims(app_));
    ASSERT_EQ(reply.status, 200);
    // Compared as text, because a parsed object would not show the order of the keys. No scheduled
    // run has happened yet, so the fields about the last one are null or false.
    EXPECT_EQ(reply.body,
              "{\"enabled\":true,\"interval_hours\":24,\"retention\":7,\"last_run_at\":null,\"last_run_ok\":false,"
              "\"last_run_error\":null,\"last_filename\":null,\"next_run_at\":null}");
}

}  // namespace
}  // namespace brix
