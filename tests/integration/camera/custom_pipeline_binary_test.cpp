// Custom pipelines against the real binary: each way a hand-written pipeline once read or wrote
// files is refused both when it is saved and when a stored one is started, and nothing appears
// where it aimed; an admitted pipeline still writes its HLS output from its confined child.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "process/landlock.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/pipeline_refusals.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

using test::blocked;
using test::forbidden_property;
using test::uri;

// Starts the real server on a database prepared beforehand and speaks to it over HTTP. A pipeline
// text can reach it by two ways: put_pipeline() goes through the API and its checks,
// store_pipeline() writes the row directly, so that the check made at start is tested on its own.
class CustomPipelineBinaryTest : public testing::Test {
protected:
    CustomPipelineBinaryTest() {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE users SET password_changed = 1");
        // The row is set before the server starts: a small test picture sent to loopback, with HLS
        // off and no custom pipeline, so whatever a test sees comes from the text it sets itself.
        database->lock()->exec(
            "UPDATE camera_config SET camera_type = 'test', protocol = 'udp', destination_host = '127.0.0.1', "
            "destination_port = 9, resolution_width = 320, resolution_height = 240, framerate = 30, "
            "hls_enabled = 0, custom_pipeline = NULL WHERE id = 1");
        // The data directory and the system root both lie in the temporary directory, so the
        // server's /var/lib/brix/hls is the path that hls() returns.
        server_.emplace(std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(),
                                                 "ZUB_SYSROOT=" + (data_ / "root").string(),
                                                 "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_LOG=info",
                                                 "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_ARCH=aarch64"},
                        data_ / "stderr.log");
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    test::HttpReply call(std::string method, std::string target, std::optional<std::string> body = {}) const {
        auto call = test::json_call(std::move(method), std::move(target), std::move(body));
        call.headers.emplace_back("Authorization", "Bearer " + test::session_token(test::admin_claims()));
        return test::http_call(server_->port(), call);
    }

    // Sends back the configuration just read with a single key changed, so a refusal can only be
    // about the pipeline text.
    test::HttpReply put_pipeline(const std::string& text) const {
        auto config = boost::json::parse(call("GET", "/api/camera/config").body).as_object();
        config["custom_pipeline"] = text;
        return call("PUT", "/api/camera/config", boost::json::serialize(config));
    }

    // Stored past the configuration checks, as a row from an older version would be.
    void store_pipeline(std::string text) const {
        // Doubles each single quote for the SQL literal. In a'b the quote is at 1; after the
        // insertion the text is a''b and the search goes on at 3, past the pair. Going on at 2
        // would find the same quote again and never end.
        for (auto at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, "'");
        test::open_migrated_database(data_ / "zub.db")
            ->lock()
            ->exec("UPDATE camera_config SET custom_pipeline = '" + text + "' WHERE id = 1");
    }

    // The whole reply is compared, not a part of it, so an error body with further keys would
    // fail.
    static std::string error_body(const std::string& message) {
        return boost::json::serialize(boost::json::object{{"error", message}});
    }

    fs::path hls() const { return data_ / "root/var/lib/brix/hls"; }

    test::TempDir data_;
    // Optional, so that the constructor can prepare the database before the process starts.
    // Declared after data_, it is destroyed before the directory it works in.
    std::optional<test::ServerProcess> server_;
};

// Puts every text through both ways in turn. The message must be the same each time, with a prefix
// when it comes from the start.
TEST_F(CustomPipelineBinaryTest, EveryAttackIsRefusedWhenSavedAndWhenStarted) {
    // The outputs are aimed at names that begin with x directly in the data directory, where the
    // scan at the end looks for them.
    const auto target = (data_ / "x").string();
    struct Case {
        std::string text;
        std::string message;
    };
    // Where a text breaks several rules, the message names one: pass= comes before
    // multipass-cache-file=, and avenc_mpeg4 is refused as an element although it sets both. A
    // space before the equals sign, as in "multipass-cache-file =", must not hide a property. The
    // last case aims location= at the data directory, while the next test sets it inside the HLS
    // directory and is admitted.
    const Case cases[] = {
        {"file:///etc/shadow ! file://" + target, uri("file:///etc/shadow")},
        {"http://127.0.0.1:9/cron ! file://" + target, uri("http://127.0.0.1:9/cron")},
        {"rtsp://127.0.0.1:9/live ! fakesink", uri("rtsp://127.0.0.1:9/live")},
        {"srt://127.0.0.1:9 ! fakesink", uri("srt://127.0.0.1:9")},
        {"fd://0 ! fdsink", uri("fd://0")},
        {"videotestsrc num-buffers=30 ! x264enc pass=pass1 multipass-cache-file =" + target + " ! fakesink",
         forbidden_property("pass=")},
        {"videotestsrc num-buffers=30 ! x264enc multipass-cache-file =" + target + " ! fakesink",
         forbidden_property("multipass-cache-file=")},
        {"videotestsrc num-buffers=30 ! x265enc option-string =csv=" + target + " ! fakesink",
         forbidden_property("option-string=")},
        {"videotestsrc num-buffers=30 ! x264enc ! mp4mux moov-recovery-file=" + target + " ! fakesink",
         blocked("mp4mux")},
        {"videotestsrc num-buffers=30 ! x264enc ! qtmux faststart-file=" + target + " ! fakesink", blocked("qtmux")},
        {"videotestsrc num-buffers=30 ! queue2 temp-template=" + target + " temp-remove=false ! fakesink",
         blocked("queue2")},
        {"videotestsrc num-buffers=30 ! avenc_mpeg4 pass=pass1 multipass-cache-file=" + target + " ! fakesink",
         blocked("avenc_mpeg4")},
        {"videotestsrc num-buffers=30 ! vp8enc multipass-mode=first-pass multipass-cache-file=" + target +
             " ! fakesink",
         blocked("vp8enc")},
        {"videotestsrc num-buffers=1 ! v4l2sink device=" + target, blocked("v4l2sink")},
        {"videotestsrc num-buffers=1 ! fbdevsink device=" + target, blocked("fbdevsink")},
        {"videotestsrc num-buffers=30 ! x264enc ! mpegtsmux ! hlssink location=" + target + "%05d.ts",
         forbidden_property("location=")},
    };
    for (const auto& c : cases) {
        const auto saved = put_pipeline(c.text);
        EXPECT_EQ(saved.status, 400) << c.text;
        EXPECT_EQ(saved.body, error_body(c.message)) << c.text;

        // Overwrites the row after the refused save, so the start meets the text although the API
        // never accepted it.
        store_pipeline(c.text);
        const auto started = call("POST", "/api/camera/start");
        EXPECT_EQ(started.status, 400) << c.text;
        EXPECT_EQ(started.body, error_body("Pipeline error: " + c.message)) << c.text;
    }
    EXPECT_EQ(call("GET", "/api/camera/status").body.find("\"running\":true"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(data_.path())) {
        // A prefix and not the exact name, since "%05d.ts" would turn x into x00000.ts. The test's
        // own zub.db, root and stderr.log do not begin with x.
        EXPECT_FALSE(entry.path().filename().string().starts_with("x")) << entry.path();
    }
}

// The counterpart to the refusals: a text that keeps to the rules is saved, started and can still
// write where it is meant to, from a child that is confined if the kernel allows it.
TEST_F(CustomPipelineBinaryTest, AnAdmittedPipelineWritesItsHlsOutput) {
    const auto dir = hls().string() + "/";
    // At 30 frames a second, key-int-max=15 gives a key frame at least every half second. Segments
    // are cut at key frames, so with a target of 1 s the first ones are finished soon and the
    // playlist follows well within the wait.
    const auto text =
        "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc "
        "key-int-max=15 ! h264parse ! hlssink2 target-duration=1 location=" +
        dir + "seg%05d.ts playlist-location=" + dir + "stream.m3u8";
    const auto saved = put_pipeline(text);
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto started = call("POST", "/api/camera/start");
    ASSERT_EQ(started.status, 200) << started.body << server_->stderr_text();
    EXPECT_TRUE(test::eventually([&] { return fs::exists(hls() / "stream.m3u8"); }, std::chrono::seconds(20)))
        << server_->stderr_text();
    EXPECT_EQ(call("POST", "/api/camera/stop").status, 200);
    // Asks this kernel the same question from the test process. A result without a ruleset means
    // that Landlock is missing, which is no error.
    auto ruleset = process::landlock_write_ruleset({});
    ASSERT_TRUE(ruleset) << ruleset.error();
    // Told once per process, and only where the kernel cannot confine the child.
    const auto unconfined = server_->stderr_text().find("Landlock is not available on this kernel");
    // Holds in both directions: with Landlock the warning must be absent, and without it the
    // warning must be there.
    EXPECT_EQ(unconfined == std::string::npos, ruleset->has_value());
}

}  // namespace
}  // namespace brix
