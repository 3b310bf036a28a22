// GStreamer's plug-in registry as the real binary keeps it for its confined pipeline, with a
// home directory the server's user has never used: built once when the camera service starts,
// then read by every pipeline, so a pipeline's own failure comes within the start's settle time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <boost/json/parse.hpp>

#include "services/camera/pipeline_record.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/rtp_receiver.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// What tells a rebuilt registry from the one left: the file's identity and its last change.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// Gives nullopt when stat fails, as it does for a file that is not there yet, so run() can poll
// this until the registry appears.
std::optional<FileStamp> stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2'000'000'005, so two
    // changes within the same second still differ.
    return FileStamp{st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// The NAME=value entries of a running process's environment.
std::vector<std::string> environment_of(pid_t pid) {
    // The kernel gives the entries as one string with a NUL after each, and only while the process
    // exists.
    const auto raw = test::read_file(fs::path("/proc") / std::to_string(pid) / "environ");
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < raw.size();) {
        // For "A=1\0B=2\0", 8 bytes long, the position goes 0, 4, 8 and two entries come out. If
        // the last entry has no closing NUL, find gives npos and min cuts the entry at the end of
        // the text.
        const auto end = std::min(raw.find('\0', at), raw.size());
        entries.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// The constructor prepares the database and the home directory but starts nothing, so a test can
// still change the stored configuration before it calls run(). Everything that talks to the server
// needs run() first.
class GstRegistryBinaryTest : public testing::Test {
protected:
    GstRegistryBinaryTest() {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE users SET password_changed = 1");
        test::store_test_pattern(*database, wire_.port());
        // Made empty, so a .cache found in it at the end can only have been added during the test.
        fs::create_directories(home());
    }
    void run() {
        server_.emplace(std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(),
                                                 "ZUB_SYSROOT=" + (data_ / "root").string(),
                                                 "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret), "ZUB_LOG=info",
                                                 "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_ARCH=aarch64",
                                                 "HOME=" + home().string(),
                                                 "ZUB_CAMERA_WEBRTC_RTP_PORT=" + std::to_string(mirror_.port())},
                        data_ / "stderr.log");
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        // Built as the camera service starts, before any pipeline is asked for.
        ASSERT_TRUE(test::eventually([&] { return stamp_of(registry()).has_value(); }, seconds(60)))
            << server_->stderr_text();
    }
    // Sends the request with admin claims to the port of the running server.
    test::HttpReply call(std::string method, std::string target) const {
        return test::call_as(server_->port(), test::admin_claims(),
                             {.method = std::move(method), .target = std::move(target)});
    }
    fs::path home() const { return data_ / "home"; }
    // Lies below the directory that run() passes as ZUB_SYSROOT, so the two paths must change
    // together.
    fs::path registry() const { return data_ / "root/run/zub/gstreamer/registry.bin"; }

    test::TempDir data_;
    test::RtpReceiver wire_;
    test::RtpReceiver mirror_;
    // Empty until run(). Declared last, so it is destroyed before the receivers and the directory
    // the server uses.
    std::optional<test::ServerProcess> server_;
};

TEST_F(GstRegistryBinaryTest, EveryPipelineReadsTheOneRegistryTheServiceBuilt) {
    run();
    std::optional<FileStamp> left;
    // The first pass only stores the registry's stamp; the second has one to compare with, so at
    // least two starts are needed to notice a rebuild.
    for (int start = 0; start < 2; ++start) {
        const auto started = call("POST", "/api/camera/start");
        ASSERT_EQ(started.status, 200) << started.body << server_->stderr_text();
        // Emptied before the wait, so that in the second pass a datagram left by the first
        // pipeline does not count as this one's.
        wire_.drain();
        ASSERT_TRUE(wire_.wait_datagram());
        const auto record = camera::load_pipeline_record(data_ / "root/run/zub/camera-pipeline.json");
        ASSERT_TRUE(record);
        // Read while the pipeline still runs, so this must come before the stop request below.
        const auto env = environment_of(record->pid);
        EXPECT_NE(std::ranges::find(env, "GST_REGISTRY=" + registry().string()), env.end());
        const auto tmpdir = std::ranges::find_if(env, [](const auto& e) { return e.starts_with("TMPDIR="); });
        // Fatal on failure, because the next check dereferences the iterator.
        ASSERT_NE(tmpdir, env.end());
        // "TMPDIR=" is 7 characters long, so "TMPDIR=/tmp/x" leaves "/tmp/x" and the entry looked
        // for is "XDG_CACHE_HOME=/tmp/x/cache".
        EXPECT_NE(std::ranges::find(env, "XDG_CACHE_HOME=" + tmpdir->substr(7) + "/cache"), env.end());
        const auto now = stamp_of(registry());
        ASSERT_TRUE(now);
        if (left) {
            EXPECT_EQ(*now, *left) << "the registry was rebuilt";
        }
        left = now;
        ASSERT_EQ(call("POST", "/api/camera/stop").status, 200);
    }
    // Nothing was kept under the home directory, which the confined children may not write.
    EXPECT_FALSE(fs::exists(home() / ".cache"));
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(GstRegistryBinaryTest, APipelineThatCannotLinkIsRefusedWithItsLinkError) {
    // Changed before run(), so the server finds the custom text from its start. The source gives
    // raw video and rtph264depay takes only RTP, so the two elements cannot be linked.
    test::open_migrated_database(data_ / "zub.db")
        ->lock()
        ->exec("UPDATE camera_config SET custom_pipeline = 'videotestsrc ! rtph264depay ! fakesink' WHERE id = 1");
    run();
    const auto started = call("POST", "/api/camera/start");
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(boost::json::parse(started.body).at("error"),
              "Pipeline error: GStreamer pipeline exited during start: WARNING: erroneous pipeline: could not link "
              "videotestsrc0 to rtph264depay0\nexit status 1");
    // The refused start must not leave the service reporting a running pipeline.
    EXPECT_EQ(call("GET", "/api/camera/status").body.find("\"running\":true"), std::string::npos);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace brix
