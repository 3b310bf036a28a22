// The recordings and snapshots routes over the real server: files laid out in the sysroot's
// media directories, and a real test-pattern recording for what concerns the one in progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/dir_entries.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/rtp_receiver.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

class MediaRoutes : public testing::Test {
protected:
    auth::Claims readonly_claims() const { return test::readonly_claims(app_); }
    void execute(const std::string& sql) const { app_.services().database->lock()->exec(sql); }
    test::HttpReply call(std::string method, std::string target, const auth::Claims& claims = test::admin_claims(),
                         std::vector<std::pair<std::string, std::string>> headers = {}) const {
        return app_.call_as(claims,
                            {.method = std::move(method), .target = std::move(target), .headers = std::move(headers)});
    }
    boost::json::object json(const test::HttpReply& reply) const {
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    fs::path recordings() const { return app_.sysroot() / "var/lib/brix/recordings"; }
    fs::path snapshots() const { return app_.sysroot() / "var/lib/brix/snapshots"; }
    fs::path put(const fs::path& dir, const std::string& name, std::string_view bytes = "0123456789") const {
        return app_.data().write((dir / name).lexically_relative(app_.data().path()).string(), bytes);
    }
    std::vector<std::string> listed_names(const std::string& query) const {
        std::vector<std::string> names;
        const auto listed = json(call("GET", "/api/camera/recordings" + query));
        for (const auto& item : listed.at("recordings").as_array()) names.emplace_back(item.at("filename").as_string());
        return names;
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& row : test::audit_rows(*app_.services().database)) out.push_back(row.action);
        return out;
    }

    test::MirrorPort mirror_;
    test::AppFixture app_;
};

TEST_F(MediaRoutes, TheListPagesFiltersAndBoundsItsQuery) {
    for (const auto* name :
         {"b_2024-01-01_00-00-00.000.mkv", "a_2025-01-01_00-00-00.000.mkv", "2026-01-01_00-00-00.000.mkv",
          "\xC3\x9C"
          "berflug_2026-02-01_00-00-00.000.mkv"}) {
        put(recordings(), name);
    }
    put(recordings(), "b_2024-01-01_00-00-00.000.meta.json", R"({"duration_s": 7, "stop_reason": "manual"})");
    put(recordings(), "b_2024-01-01_00-00-00.000.thumb.jpg", "t");

    const auto all = json(call("GET", "/api/camera/recordings"));
    EXPECT_EQ(all.at("limit"), 100);
    EXPECT_EQ(all.at("offset"), 0);
    EXPECT_EQ(all.at("total"), 4);
    EXPECT_GT(all.at("disk_total_bytes").to_number<std::uint64_t>(), 0U);
    EXPECT_EQ(boost::json::serialize(all.at("recordings").at(1)),
              R"({"created_at":"b_2024-01-01_00-00-00.000","duration_s":7,"filename":"b_2024-01-01_00-00-00.000.mkv",)"
              R"("has_thumbnail":true,"size":10,"stop_reason":"manual"})");

    const auto one = json(call("GET", "/api/camera/recordings?limit=0&offset=1"));
    EXPECT_EQ(one.at("limit"), 1);
    EXPECT_EQ(one.at("recordings").as_array().size(), 1U);
    EXPECT_EQ(json(call("GET", "/api/camera/recordings?limit=5000")).at("limit"), 1000);
    const auto beyond = json(call("GET", "/api/camera/recordings?offset=9"));
    EXPECT_TRUE(beyond.at("recordings").as_array().empty());
    EXPECT_EQ(beyond.at("offset"), 9);
    EXPECT_EQ(beyond.at("total"), 4);

    EXPECT_EQ(listed_names("?q=+%20+").size(), 4U);
    EXPECT_EQ(listed_names("?q=MKV").size(), 4U);
    EXPECT_EQ(listed_names("?q=%C3%BCBER"), (std::vector<std::string>{"\xC3\x9C"
                                                                      "berflug_2026-02-01_00-00-00.000.mkv"}));
    EXPECT_EQ(listed_names("?q=_2025").size(), 1U);
    std::string long_filter;
    for (int i = 0; i < 300; ++i) long_filter += "%C3%A9";
    EXPECT_TRUE(listed_names("?q=" + long_filter).empty());

    for (const auto* bad : {"?limit=-1", "?limit=abc", "?foo=1", "?limit=1&limit=2"}) {
        const auto refused = call("GET", std::string("/api/camera/recordings") + bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_TRUE(refused.body.starts_with("Query deserialize error: ")) << bad << refused.body;
    }

    const test::FakeHelpers fakes({"df"});
    fakes.set_exit("df", 1);
    const auto no_disk = json(call("GET", "/api/camera/recordings"));
    EXPECT_EQ(no_disk.at("disk_free_bytes"), 0);
    EXPECT_EQ(no_disk.at("disk_total_bytes"), 0);
}

TEST_F(MediaRoutes, DownloadsAreStaticFilesWithRangesAndValidators) {
    put(recordings(), "r.mkv", "0123456789");
    put(recordings(), "r.meta.json", "{}");
    put(recordings(), "r.thumb.jpg", "jpeg-bytes");
    put(app_.sysroot(), "outside.mkv");
    fs::create_symlink(recordings() / "r.mkv", recordings() / "inside.mkv");
    fs::create_symlink(app_.sysroot() / "outside.mkv", recordings() / "out.mkv");

    const auto whole = call("GET", "/api/camera/recordings/r.mkv");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(whole.header("Content-Disposition"), "attachment; filename=\"r.mkv\"");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    const auto etag = whole.header("ETag").value_or("");
    EXPECT_FALSE(etag.empty());
    EXPECT_TRUE(whole.header("Last-Modified"));

    const auto part = call("GET", "/api/camera/recordings/r.mkv", test::admin_claims(), {{"Range", "bytes=2-5"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    EXPECT_EQ(part.header("Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(call("GET", "/api/camera/recordings/r.mkv", test::admin_claims(), {{"If-None-Match", etag}}).status, 304);

    EXPECT_EQ(call("GET", "/api/camera/recordings/r.meta.json").body, "{}");
    EXPECT_EQ(call("GET", "/api/camera/recordings/inside.mkv").body, "0123456789");
    const struct {
        std::string target;
        int status;
        std::string body;
    } refusals[] = {
        {"/api/camera/recordings/out.mkv", 400, R"({"error":"Invalid filename"})"},
        {"/api/camera/recordings/..%2Foutside.mkv", 400, R"({"error":"Invalid filename"})"},
        {"/api/camera/recordings/" + std::string(256, 'a'), 400, R"({"error":"Invalid filename"})"},
        {"/api/camera/recordings/missing.mkv", 404, R"({"error":"Recording not found"})"},
        {"/api/camera/recordings/missing.mkv/thumbnail", 404, R"({"error":"Thumbnail not available"})"},
        {"/api/camera/recordings/..%5Cx/thumbnail", 400, R"({"error":"Invalid filename"})"},
    };
    for (const auto& r : refusals) {
        const auto reply = call("GET", r.target);
        EXPECT_EQ(reply.status, r.status) << r.target;
        EXPECT_EQ(reply.body, r.body) << r.target;
    }

    // A reader may look at thumbnails but not take the recordings.
    EXPECT_EQ(call("GET", "/api/camera/recordings/r.mkv", readonly_claims()).status, 403);
    const auto thumb = call("GET", "/api/camera/recordings/r.mkv/thumbnail", readonly_claims());
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.body, "jpeg-bytes");
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(thumb.header("Content-Disposition"), "inline; filename=\"r.thumb.jpg\"");
    EXPECT_EQ(call("GET", "/api/camera/recordings/r.mkv/thumbnail", readonly_claims(),
                   {{"If-None-Match", thumb.header("ETag").value_or("")}})
                  .status,
              304);
}

TEST_F(MediaRoutes, DeletionAnswersWhatWentWrongAndKeepsLinks) {
    put(recordings(), "r.mkv");
    put(recordings(), "r.meta.json", "{}");
    put(recordings(), "r.thumb.jpg", "t");
    fs::create_symlink(recordings() / "r.mkv", recordings() / "link.mkv");
    const struct {
        std::string name;
        int status;
        std::string body;
    } cases[] = {
        {"missing.mkv", 404, R"({"error":"Recording not found"})"},
        {"r.png", 400, R"({"error":"Invalid filename"})"},
        {std::string(252, 'a') + ".mkv", 400, R"({"error":"Invalid filename"})"},
        {"a..b.mkv", 400, R"({"error":"Invalid filename"})"},
        {"link.mkv", 400, R"({"error":"Invalid recording file"})"},
    };
    for (const auto& c : cases) {
        const auto reply = call("DELETE", "/api/camera/recordings/" + c.name);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(recordings() / "link.mkv"));
    EXPECT_EQ(call("DELETE", "/api/camera/recordings/r.mkv", readonly_claims()).status, 403);
    EXPECT_EQ(call("DELETE", "/api/camera/recordings/r.mkv").body, R"({"status":"deleted"})");
    EXPECT_FALSE(fs::exists(recordings() / "r.meta.json"));
    EXPECT_FALSE(fs::exists(recordings() / "r.thumb.jpg"));
    EXPECT_EQ(test::app_log_lines(*app_.services().database, *app_.services().app_log, "camera"),
              (std::vector<std::string>{"info Recording deleted: r.mkv"}));
    const auto rows = test::audit_rows(*app_.services().database);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (test::AuditRow{"admin", "camera.recording.delete", "r.mkv", "127.0.0.1"}));
}

TEST_F(MediaRoutes, SnapshotsListDownloadDeleteAndPrune) {
    EXPECT_EQ(call("GET", "/api/camera/snapshots").body, R"({"snapshots":[],"total":0,"total_size_bytes":0})");
    test::set_mtime(put(snapshots(), "a.jpg", "aa"), 2000);
    test::set_mtime(put(snapshots(), "b.jpg", "bbb"), 2000);
    test::set_mtime(put(snapshots(), "c.jpg", "c"), 1000);
    put(snapshots(), "d.png");
    EXPECT_EQ(
        call("GET", "/api/camera/snapshots", readonly_claims()).body,
        R"({"snapshots":[{"created_at":"b","created_at_unix":2000,"filename":"b.jpg","size":3},)"
        R"({"created_at":"a","created_at_unix":2000,"filename":"a.jpg","size":2},)"
        R"({"created_at":"c","created_at_unix":1000,"filename":"c.jpg","size":1}],"total":3,"total_size_bytes":6})");

    const auto jpeg = call("GET", "/api/camera/snapshots/a.jpg", readonly_claims());
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.body, "aa");
    EXPECT_EQ(jpeg.header("Content-Type"), "image/jpeg");
    for (const auto& [target, status] :
         std::vector<std::pair<std::string, int>>{{"/api/camera/snapshots/a.JPG", 400},
                                                  {"/api/camera/snapshots/..a.jpg", 400},
                                                  {"/api/camera/snapshots/x%5Ca.jpg", 400},
                                                  {"/api/camera/snapshots/" + std::string(252, 'a') + ".jpg", 400},
                                                  {"/api/camera/snapshots/none.jpg", 404}}) {
        EXPECT_EQ(call("GET", target).status, status) << target;
    }

    EXPECT_EQ(call("DELETE", "/api/camera/snapshots/none.jpg").body, R"({"error":"Snapshot not found"})");
    EXPECT_EQ(call("DELETE", "/api/camera/snapshots/d.png").body, R"({"error":"Invalid filename"})");
    EXPECT_EQ(call("DELETE", "/api/camera/snapshots/c.jpg", readonly_claims()).status, 403);
    EXPECT_EQ(call("DELETE", "/api/camera/snapshots/c.jpg").body, R"({"status":"deleted"})");

    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune", readonly_claims()).status, 403);
    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune?keep=1", readonly_claims()).status, 400);
    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune?keep_newest=-1", readonly_claims()).status, 400);
    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune").body, R"({"deleted":0,"freed_bytes":0,"kept_newest":500})");
    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune?keep_newest=5000").body,
              R"({"deleted":0,"freed_bytes":0,"kept_newest":1000})");
    EXPECT_EQ(call("POST", "/api/camera/snapshots/prune?keep_newest=0").body,
              R"({"deleted":1,"freed_bytes":2,"kept_newest":1})");
    EXPECT_TRUE(fs::exists(snapshots() / "b.jpg"));
    const auto lines = test::app_log_lines(*app_.services().database, *app_.services().app_log, "camera");
    EXPECT_EQ(lines.back(), "info Pruned 1 old snapshot(s); kept newest 1; freed 2 bytes");
    EXPECT_EQ(actions(), (std::vector<std::string>{"camera.snapshot.delete", "camera.snapshots.prune",
                                                   "camera.snapshots.prune", "camera.snapshots.prune"}));
}

// A real test-pattern recording: it is listed as in progress, cannot be deleted, survives a
// prune that takes older files, and every change leaves an audit row.
TEST_F(MediaRoutes, TheRecordingInProgressIsListedAndSpared) {
    test::RtpReceiver wire;
    test::store_test_pattern(*app_.services().database, wire.port());
    execute("UPDATE camera_config SET recording_prefix = 'zz' WHERE id = 1");
    EXPECT_EQ(call("POST", "/api/camera/recording/start").body, R"({"error":"Camera is not running"})");
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    const auto started = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto name = std::string(json(started).at("filename").as_string());
    EXPECT_TRUE(name.starts_with("zz_")) << name;
    EXPECT_EQ(call("POST", "/api/camera/recording/start").body, R"({"error":"Already recording"})");
    EXPECT_EQ(call("POST", "/api/camera/recording/start", readonly_claims()).status, 403);

    ASSERT_TRUE(test::eventually(
        [&] {
            const auto listed = json(call("GET", "/api/camera/recordings"));
            const auto& page = listed.at("recordings").as_array();  // empty until the muxer writes
            if (page.empty()) return false;
            const auto& first = page.front().as_object();
            return first.at("filename") == name.c_str() && first.at("is_active") == true && first.contains("elapsed_s");
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(call("DELETE", "/api/camera/recordings/" + name).body, R"({"error":"Recording in progress"})");

    // Older files whose names sort after the prefix "zz": only time decides what is old.
    test::set_mtime(put(recordings(), "zzz_old.mkv"), 1000);
    test::set_mtime(put(recordings(), "zzzz_older.mkv"), 500);
    EXPECT_EQ(call("POST", "/api/camera/recordings/prune?keep_newest=1").body,
              R"({"deleted":2,"freed_bytes":20,"kept_newest":1})");
    EXPECT_EQ(listed_names(""), (std::vector<std::string>{name}));

    const auto stopped = call("POST", "/api/camera/recording/stop");
    EXPECT_EQ(stopped.body, R"({"filename":")" + name + R"(","status":"stopped"})");
    EXPECT_EQ(call("POST", "/api/camera/recording/stop").body, R"({"filename":"","status":"stopped"})");
    EXPECT_FALSE(json(call("GET", "/api/camera/recordings")).at("recordings").at(0).as_object().contains("is_active"));
    EXPECT_EQ(actions(), (std::vector<std::string>{"camera.start", "camera.recording.start", "camera.recordings.prune",
                                                   "camera.recording.stop"}));
    EXPECT_EQ(call("POST", "/api/camera/stop").status, 200);
}

}  // namespace
}  // namespace brix
