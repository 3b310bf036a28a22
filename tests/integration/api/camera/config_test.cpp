// The camera configuration routes over the real server: what is stored (read back from SQLite),
// who sees the credentials, and what a save does to a real gst-launch-1.0 pipeline and its
// recording. The stored configuration sends to the test's own sockets.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <SQLiteCpp/Statement.h>

#include "db/database.hpp"
#include "services/camera/camera_config.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/platform_defaults.hpp"
#include "support/api_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/media_probe.hpp"
#include "support/rtsp_camera.hpp"
#include "support/scoped_env.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using Json = boost::json::object;

// The gst-launch-1.0 processes this test process started: the camera's pipeline.
std::vector<pid_t> pipeline_pids() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "gst-launch-1.0" && state != 'Z') {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

class CameraConfigRoutes : public testing::Test {
protected:
    CameraConfigRoutes() { test::store_test_pattern(database(), wire_.port()); }

    Database& database() const { return *app_.services().database; }
    camera::CameraService& camera() const { return *app_.services().camera; }
    void execute(const std::string& sql) const { database().lock()->exec(sql); }
    std::optional<std::string> stored_text(const std::string& sql) const {
        auto db = database().lock();
        SQLite::Statement query(*db, sql);
        if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
        return query.getColumn(0).getString();
    }

    test::HttpReply call(std::string method, std::string target, const auth::Claims& claims = test::admin_claims(),
                         std::optional<std::string> body = std::nullopt) const {
        return app_.call_as(claims, test::json_call(std::move(method), std::move(target), std::move(body)));
    }
    Json stored() const {
        const auto reply = call("GET", "/api/camera/config");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    // The stored record as a client sends it back, changed.
    test::HttpReply put(const std::function<void(Json&)>& change) const {
        auto body = stored();
        change(body);
        return call("PUT", "/api/camera/config", test::admin_claims(), boost::json::serialize(body));
    }
    Json put_ok(const std::function<void(Json&)>& change) const {
        const auto reply = put(change);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return boost::json::parse(reply.body).as_object();
    }
    std::vector<std::string> camera_log() const {
        return test::app_log_lines(database(), *app_.services().app_log, "camera");
    }

    test::RtpReceiver wire_;
    test::MirrorPort mirror_;
    test::AppFixture app_;
};

TEST_F(CameraConfigRoutes, CredentialsReachAdministratorsOnly) {
    execute(
        "UPDATE camera_config SET rtsp_url = 'rtsp://cam:s3cret-pw@127.0.0.1:8554/main', srt_passphrase = "
        "'stored-pass-1' WHERE id = 1");
    const auto admin = stored();
    EXPECT_EQ(admin.at("rtsp_url"), "rtsp://cam:s3cret-pw@127.0.0.1:8554/main");
    EXPECT_EQ(admin.at("srt_passphrase"), camera::kPassphraseMask.data());

    const auto readonly = call("GET", "/api/camera/config", test::readonly_claims(app_));
    ASSERT_EQ(readonly.status, 200);
    const test::AppFixture trusted(test::kTrustLoopback);
    trusted.services().database->lock()->exec(
        "UPDATE camera_config SET rtsp_url = 'rtsp://cam:s3cret-pw@127.0.0.1:8554/main' WHERE id = 1");
    const auto viewer = trusted.get("/api/camera/config");
    ASSERT_EQ(viewer.status, 200);
    for (const auto* body : {&readonly.body, &viewer.body}) {
        EXPECT_EQ(boost::json::parse(*body).at("rtsp_url"), "rtsp://***:***@127.0.0.1:8554/main") << *body;
        EXPECT_EQ(body->find("s3cret-pw"), std::string::npos);
    }

    struct Shown {
        std::string stored;
        boost::json::value shown;
    };
    for (const auto& [stored_sql, shown] : {Shown{"''", ""}, Shown{"NULL", nullptr}}) {
        execute("UPDATE camera_config SET srt_passphrase = " + stored_sql + " WHERE id = 1");
        EXPECT_EQ(stored().at("srt_passphrase"), shown) << stored_sql;
    }
}

TEST_F(CameraConfigRoutes, PassphraseIsKeptWrittenOrRemovedAsTheBodySays) {
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"the mask", [](Json& c) { c["srt_passphrase"] = camera::kPassphraseMask.data(); }, "stored-pass-1"},
        {"null", [](Json& c) { c["srt_passphrase"] = nullptr; }, "stored-pass-1"},
        {"omitted", [](Json& c) { c.erase("srt_passphrase"); }, "stored-pass-1"},
        {"a new one", [](Json& c) { c["srt_passphrase"] = "fresh-pass-22"; }, "fresh-pass-22"},
        {"the empty text", [](Json& c) { c["srt_passphrase"] = ""; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        execute("UPDATE camera_config SET srt_passphrase = 'stored-pass-1' WHERE id = 1");
        put_ok(c.change);
        EXPECT_EQ(stored_text("SELECT srt_passphrase FROM camera_config WHERE id = 1"), c.stored);
    }
    const auto refused = put([](Json& c) { c["srt_passphrase"] = "short"; });
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"srt_passphrase must be 10-79 characters, got 5"})");
    EXPECT_EQ(stored_text("SELECT srt_passphrase FROM camera_config WHERE id = 1"), std::nullopt);
}

TEST_F(CameraConfigRoutes, RefusalsChangeNothing) {
    const auto before = stored();
    const auto readonly =
        call("PUT", "/api/camera/config", test::readonly_claims(app_), boost::json::serialize(before));
    EXPECT_EQ(readonly.status, 403);
    EXPECT_EQ(call("POST", "/api/camera/reset-defaults", test::readonly_claims(app_)).status, 403);
    const auto invalid = put([](Json& c) { c["framerate"] = 500; });
    EXPECT_EQ(invalid.body, R"({"error":"framerate must be between 1 and 120"})");
    auto unknown = before;
    unknown["colour"] = "red";
    const auto unread = call("PUT", "/api/camera/config", test::admin_claims(), boost::json::serialize(unknown));
    EXPECT_EQ(unread.status, 400);
    EXPECT_TRUE(unread.error().starts_with("Json deserialize error: ")) << unread.body;
    EXPECT_EQ(stored(), before);
}

TEST_F(CameraConfigRoutes, RtspCamerasAreRememberedOncePerUrl) {
    const auto rtsp = [](std::string url, std::string codec) {
        return [url, codec](Json& c) {
            c["camera_type"] = "rtsp";
            c["rtsp_url"] = url;
            c["rtsp_passthrough"] = false;
            c["encoder_codec"] = codec;
            c["hls_enabled"] = false;  // no HLS warning beside the answer
        };
    };
    const std::string url = "rtsp://admin:pw@127.0.0.1:8554/main";
    EXPECT_EQ(put_ok(rtsp(url, "h264")), (Json{{"status", "ok"}}));
    execute("UPDATE camera_rtsp_sources SET updated_at = 5");
    put_ok(rtsp(url, "h265"));
    put_ok(rtsp("rtsps:///stream", "h264"));
    put_ok([&](Json& c) {
        c["camera_type"] = "usb";
        c["rtsp_url"] = "rtsp://127.0.0.1:9/usb-not-rtsp";
        c["rtsp_passthrough"] = false;
    });

    auto db = database().lock();
    SQLite::Statement rows(
        *db,
        "SELECT label, url, encoder_codec, rtsp_passthrough, updated_at > 5 FROM camera_rtsp_sources "
        "ORDER BY id");
    std::vector<std::string> seen;
    while (rows.executeStep()) {
        seen.push_back(rows.getColumn(0).getString() + "|" + rows.getColumn(1).getString() + "|" +
                       rows.getColumn(2).getString() + "|" + rows.getColumn(3).getString() + "|" +
                       rows.getColumn(4).getString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"RTSP 127.0.0.1:8554|" + url + "|h265|0|1",
                                              "RTSP camera|rtsps:///stream|h264|0|1"}));
}

// The two statements share no transaction: the record stays when remembering its source fails.
TEST_F(CameraConfigRoutes, AFailedSourceRowLeavesTheRecordStored) {
    execute(
        "CREATE TRIGGER refuse_sources BEFORE INSERT ON camera_rtsp_sources BEGIN SELECT RAISE(ABORT, 'no room'); "
        "END");
    const auto failed = put([](Json& c) {
        c["camera_type"] = "rtsp";
        c["rtsp_url"] = "rtsp://127.0.0.1:8554/main";
        c["rtsp_passthrough"] = false;
    });
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"Internal server error"})");
    EXPECT_EQ(stored().at("camera_type"), "rtsp");
}

TEST_F(CameraConfigRoutes, SourcesAreListedNewestFirstWithCredentialsForAdministrators) {
    EXPECT_EQ(call("GET", "/api/camera/rtsp-sources").body, R"({"sources":[]})");
    // Rows 1 to 13: row 13 and row 12 share the newest time, row 1 is the oldest and not listed.
    for (int i = 1; i <= 13; ++i) {
        execute(fmt::format(
            "INSERT INTO camera_rtsp_sources (label, url, encoder_codec, rtsp_passthrough, updated_at) VALUES "
            "('RTSP cam{0}', 'rtsp://u:pw{0}@10.0.0.{0}/s', 'h264', {1}, {2})",
            i, i == 13 ? 2 : i % 2, i == 13 ? 112 : 100 + i));
    }
    const auto admin = boost::json::parse(call("GET", "/api/camera/rtsp-sources").body).at("sources").as_array();
    ASSERT_EQ(admin.size(), 12U);
    EXPECT_EQ(boost::json::serialize(admin.at(0)),
              R"({"encoder_codec":"h264","id":13,"label":"RTSP cam13","rtsp_passthrough":true,"updated_at":112,)"
              R"("url":"rtsp://u:pw13@10.0.0.13/s"})");
    EXPECT_EQ(admin.at(1).at("id"), 12);
    EXPECT_EQ(admin.at(1).at("rtsp_passthrough"), false);
    EXPECT_EQ(admin.at(11).at("id"), 2);

    const auto readonly = call("GET", "/api/camera/rtsp-sources", test::readonly_claims(app_));
    EXPECT_EQ(readonly.body.find("pw"), std::string::npos) << readonly.body;
    EXPECT_EQ(boost::json::parse(readonly.body).at("sources").at(0).at("url"), "rtsp://***:***@10.0.0.13/s");
}

TEST_F(CameraConfigRoutes, WarningsAreJoinedInTheirOrder) {
    const auto answer = put_ok([](Json& c) {
        c["camera_type"] = "usb";
        c["usb_device"] = "/dev/video7";
    });
    const auto warning = std::string(answer.at("warning").as_string());
    const auto bar = warning.find(" | ");
    ASSERT_NE(bar, std::string::npos) << warning;
    EXPECT_TRUE(warning.starts_with("usb_device '/dev/video7' does not exist on this device")) << warning;
    EXPECT_TRUE(warning.substr(bar + 3).starts_with("destination_host '127.0.0.1' is loopback")) << warning;
}

TEST_F(CameraConfigRoutes, HlsThatNoPipelineWillWriteIsNamedWithTheSettingThatWritesIt) {
    const std::string note =
        "hls_enabled is on, but an H.264 pipeline writes no HLS (/hls/stream.m3u8) while "
        "ZUB_CAMERA_LEGACY_HLS_PREVIEW is unset: the browser preview carries the video; set "
        "ZUB_CAMERA_LEGACY_HLS_PREVIEW=1 for the service to write HLS too";
    struct Case {
        bool hls_enabled;
        std::optional<std::string> legacy_hls;
        std::optional<std::string> custom_pipeline;
        bool warned;
    };
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, true},
        {true, "0", std::nullopt, true},
        {true, "1", std::nullopt, false},
        {false, std::nullopt, std::nullopt, false},
        // A hand-written pipeline writes what it says.
        {true, std::nullopt, "videotestsrc ! fakesink", false},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        if (c.legacy_hls) env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", *c.legacy_hls);
        const auto answer = put_ok([&](Json& config) {
            config["encoder_codec"] = "h264";
            config["hls_enabled"] = c.hls_enabled;
            config["custom_pipeline"] = c.custom_pipeline ? boost::json::value(*c.custom_pipeline) : nullptr;
        });
        const auto* warning = answer.if_contains("warning");
        const bool warned = warning != nullptr && warning->as_string().find(note) != boost::json::string::npos;
        EXPECT_EQ(warned, c.warned) << c.hls_enabled << " " << c.legacy_hls.value_or("unset") << " " << answer;
    }
}

TEST_F(CameraConfigRoutes, ThePipelineRestartsOnlyWhenItWouldChange) {
    const auto stopped = put_ok([](Json& c) {
        c["osd_callsign"] = "ZUB-1";
        c["osd_enabled"] = false;
    });
    EXPECT_TRUE(std::string(stopped.at("warning").as_string()).starts_with("destination_host '127.0.0.1' is loopback"));
    EXPECT_FALSE(camera().is_running());
    EXPECT_FALSE(camera().osd_enabled());
    EXPECT_EQ(camera().osd_texts().callsign, "ZUB-1");

    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    ASSERT_TRUE(wire_.wait_datagram());
    const auto first = pipeline_pids();
    ASSERT_EQ(first.size(), 1U);
    put_ok([](Json& c) {
        c["osd_custom_text"] = "cosmetic";
        c["recording_prefix"] = "run";
        c["enabled"] = true;
    });
    EXPECT_EQ(pipeline_pids(), first);
    EXPECT_EQ(camera().osd_texts().custom_text, "cosmetic");

    test::RtpReceiver moved;
    put_ok([&](Json& c) { c["destination_port"] = moved.port(); });
    EXPECT_TRUE(moved.wait_datagram());
    const auto second = pipeline_pids();
    ASSERT_EQ(second.size(), 1U);
    EXPECT_NE(second, first);
    EXPECT_EQ(camera_log(), (std::vector<std::string>{
                                "info Camera config updated (pipeline stopped \u2014 not restarting)",
                                "info Camera started",
                                "info Camera config updated (cosmetic change \u2014 pipeline left running)",
                                "info Camera config updated + pipeline restarted",
                            }));
}

// A save that restarts the pipeline finishes the recording in progress and continues it in a
// new file, rather than leaving an unfinished file behind.
TEST_F(CameraConfigRoutes, ARestartDuringARecordingFinishesItAndRecordsOn) {
    execute("UPDATE camera_config SET recording_prefix = 'flight' WHERE id = 1");
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    const auto started = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto first = std::string(boost::json::parse(started.body).at("filename").as_string());
    const auto recordings = app_.sysroot() / "var/lib/brix/recordings";
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(recordings / first) && fs::file_size(recordings / first) > 0; },
                         std::chrono::seconds(20)));

    const auto answer = put_ok([](Json& c) { c["bitrate"] = 800000; });
    ASSERT_TRUE(camera().recording());
    const auto second = camera().current_recording_filename().value_or("");
    EXPECT_TRUE(second.starts_with("flight_")) << second;
    EXPECT_NE(second, first);
    EXPECT_NE(answer.at("warning").as_string().find("the pipeline restart finished " + first +
                                                    " and recording continues in " + second),
              std::string::npos)
        << answer;

    const auto sidecar =
        boost::json::parse(test::read_file(recordings / (first.substr(0, first.size() - 4) + ".meta.json")));
    EXPECT_EQ(sidecar.at("stop_reason"), "config_change");
    const auto probed = test::probe_video(recordings / first);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codec, "h264");
    EXPECT_GT(probed->duration_s.value_or(0), 0);

    const auto stopped = call("POST", "/api/camera/recording/stop");
    EXPECT_EQ(stopped.body, R"({"filename":")" + second + R"(","status":"stopped"})");
    EXPECT_TRUE(test::probe_video(recordings / second));
}

TEST_F(CameraConfigRoutes, ResetStoresTheFactoryRecordAndLeavesThePipelineAlone) {
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    const auto running = pipeline_pids();
    execute("UPDATE camera_config SET srt_passphrase = 'stored-pass-1' WHERE id = 1");

    const auto reset = call("POST", "/api/camera/reset-defaults");
    ASSERT_EQ(reset.status, 200);
    EXPECT_EQ(reset.header("Content-Type"), "application/json");
    auto factory = camera::CameraConfig::factory();
    camera::apply_platform_defaults(factory, "aarch64");
    EXPECT_EQ(reset.body, factory.to_json());
    EXPECT_EQ(call("GET", "/api/camera/config").body, factory.to_json());
    EXPECT_EQ(stored_text("SELECT srt_passphrase FROM camera_config WHERE id = 1"), std::nullopt);
    EXPECT_EQ(stored().at("enabled"), false);
    EXPECT_EQ(pipeline_pids(), running);
    EXPECT_EQ(camera_log().back(), "info Camera config reset to defaults (operator request)");
    // The factory record sends elsewhere: it must never run here.
    EXPECT_EQ(call("POST", "/api/camera/stop").status, 200);
}

// The camera sends H.265 while the client says H.264: the stored record, its remembered source
// and the answer follow the camera.
TEST_F(CameraConfigRoutes, PassthroughCodecIsCorrectedFromTheCamera) {
    const test::RtspCamera camera_h265("h265");
    Json answer;
    // The codec probe has 2 s to read the camera: a busy machine may need another try.
    ASSERT_TRUE(test::eventually(
        [&] {
            answer = put_ok([&](Json& c) {
                c["camera_type"] = "rtsp";
                c["rtsp_url"] = camera_h265.url();
                c["rtsp_passthrough"] = true;
                c["osd_enabled"] = false;
                c["encoder_codec"] = "h264";
                c["hls_enabled"] = false;  // the codec's is then the only warning
            });
            return answer.contains("warning");
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(answer.at("warning"),
              "encoder_codec auto-corrected from 'h264' to 'h265' based on the camera's SDP \u2014 your Camera page "
              "will refresh with the new value");
    EXPECT_EQ(stored_text("SELECT encoder_codec FROM camera_config WHERE id = 1"), "h265");
    EXPECT_EQ(stored_text("SELECT encoder_codec FROM camera_rtsp_sources"), "h265");
}

}  // namespace
}  // namespace brix
