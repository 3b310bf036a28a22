/*
 * Checks how a recording gets its name and how its JSON sidecar is written at the start, completed
 * at the stop and replaced on disk. The sidecar's path is derived from the recording's, so the
 * recording's path is enough to find it again when finalising. Replacement writes the new bytes
 * under a ".new" name and then renames; the last tests break that sequence at different points and
 * look at what remains. Names and timestamps use local time, so the tests that compare them run
 * with the time zone set to UTC.
 */
#include "services/camera/media/recording.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <boost/json/parse.hpp>

#include "json/pretty.hpp"
#include "release_version.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using namespace std::chrono_literals;

// 2025-06-01 14:03:27.512 UTC
const Clock::System kStart{std::chrono::seconds(1748786607) + 512ms};

// Fixture for results that depend on local time. RecordingName and RecordingMeta are aliases of
// it, which gives two suites the same setup.
class InUtc : public testing::Test {
protected:
    InUtc() {
        // The C library keeps its own copy of the zone, so the tzset that follows is needed for
        // the new TZ to take effect.
        env_.set("TZ", "UTC");
        ::tzset();
    }
    ~InUtc() override {
        // This body runs before env_ is destroyed, so TZ is removed here by hand; otherwise the
        // tzset below would read UTC once more.
        env_.unset("TZ");
        ::tzset();
    }
    test::ScopedEnv env_;
};

using RecordingName = InUtc;

TEST_F(RecordingName, IsThePrefixAndTheLocalTimeWithACounterOnCollision) {
    // An empty prefix also drops the underscore. Milliseconds are padded to three digits, so 7 ms
    // becomes ".007" and names sort in order of time.
    EXPECT_EQ(recording_stem("", kStart), "2025-06-01_14-03-27.512");
    EXPECT_EQ(recording_stem("mission", kStart), "mission_2025-06-01_14-03-27.512");
    EXPECT_EQ(recording_stem("", Clock::System{std::chrono::seconds(1748786607) + 7ms}), "2025-06-01_14-03-27.007");

    const test::TempDir dir;
    // The function picks a name but does not create the file: the test writes each one itself to
    // force the next counter.
    EXPECT_EQ(free_recording_name(dir.path(), "s"), "s.mkv");
    dir.write("s.mkv", "");
    EXPECT_EQ(free_recording_name(dir.path(), "s"), "s_1.mkv");
    dir.write("s_1.mkv", "");
    std::filesystem::create_directory_symlink(dir / "nowhere", dir / "s_2.mkv");  // dangling: free
    EXPECT_EQ(free_recording_name(dir.path(), "s"), "s_2.mkv");
}

// Only the part after the last dot is replaced, so "a.b.mkv" keeps "a.b". A name that is nothing
// but ".mkv" counts as a stem without an extension, and the suffix is added to the whole of it.
TEST(CompanionPath, ReplacesTheLastExtension) {
    EXPECT_EQ(sidecar_path("/r/T.mkv"), "/r/T.meta.json");
    EXPECT_EQ(companion_path("/r/a.b.mkv", "thumb.jpg"), "/r/a.b.thumb.jpg");
    EXPECT_EQ(sidecar_path("/r/plain"), "/r/plain.meta.json");
    EXPECT_EQ(sidecar_path("/r/.mkv"), "/r/.mkv.meta.json");
}

// Keys sort by byte value, which puts "B" before "a", and nested objects are sorted too. Arrays
// keep their order, empty containers stay on one line, and no newline ends the text.
TEST(PrettySorted, IndentsTwoSpacesWithSortedKeys) {
    const auto value = boost::json::parse(R"({"b":[1,{"z":null,"a":"x"}],"a":{},"c":[],"B":true})");
    EXPECT_EQ(json::pretty_sorted(value),
              "{\n  \"B\": true,\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"a\": \"x\",\n      \"z\": null\n"
              "    }\n  ],\n  \"c\": []\n}");
}

using RecordingMeta = InUtc;

TEST_F(RecordingMeta, IsWrittenAtTheStartAndCompletedAtTheStop) {
    const test::TempDir root;
    // The blanks and the newline around the version must not reach the sidecar, where
    // image_version is expected to be exactly "2.4.0".
    root.write("etc/zub/version", "  2.4.0\n");
    const Paths paths(root.path());
    auto config = CameraConfig::factory();
    config.recording_prefix = "mission";
    config.destination_host = "127.0.0.1";
    const auto recording = root.write("rec/mission_x.mkv", std::string(1234, 'v'));

    const test::LogCapture log("brix_server::services::camera");
    write_recording_meta(recording, recording_meta(paths, recording, config, false, kStart));
    const auto written = test::read_file(root / "rec/mission_x.meta.json");
    EXPECT_TRUE(
        written.starts_with("{\n  \"brix_server_version\": \"" BRIX_VERSION "\",\n  \"camera\": {\n    \"bitrate\": "))
        << written;
    EXPECT_FALSE(written.ends_with("\n"));
    const auto meta = boost::json::parse(written).as_object();
    std::vector<std::string> keys;
    // A parsed object keeps its members in the order of the text, so this comparison also shows
    // that the file itself was sorted.
    for (const auto& m : meta) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"brix_server_version", "camera", "image_version", "recording_file",
                                              "schema", "started_at", "variant"}));
    EXPECT_EQ(meta.at("image_version"), "2.4.0");
    EXPECT_EQ(meta.at("variant"), "standard");
    EXPECT_EQ(meta.at("recording_file"), "mission_x.mkv");
    EXPECT_EQ(meta.at("schema"), "zub.recording.meta/v1");
    EXPECT_EQ(meta.at("started_at"), "2025-06-01T14:03:27.512+00:00");
    const auto& camera = meta.at("camera").as_object();
    EXPECT_EQ(camera.size(), 12U);
    EXPECT_EQ(camera.at("osd_enabled"), false);
    EXPECT_EQ(camera.at("recording_prefix"), "mission");
    EXPECT_EQ(camera.at("destination_host"), "127.0.0.1");
    EXPECT_EQ(log.count("recording-meta: wrote "), 1U);
    EXPECT_FALSE(std::filesystem::exists(root / "rec/mission_x.meta.json.new"));

    // Keys added by others survive the stop.
    auto edited = meta;
    edited["operator_note"] = "keep me";
    root.write("rec/mission_x.meta.json", json::pretty_sorted(edited));
    // The stop lies 3.4 s after the start. Measured from the whole second 1748786607 the duration
    // is 3, while stopped_at keeps the milliseconds: .512 plus .400 gives .912. The size of 1234
    // is that of the recording on disk.
    finalise_recording_meta(recording, kStart + 3s + 400ms, 1748786607, kStopShutdown);
    const auto done = boost::json::parse(test::read_file(root / "rec/mission_x.meta.json")).as_object();
    EXPECT_EQ(done.at("duration_s"), 3);
    EXPECT_EQ(done.at("final_size_bytes"), 1234);
    EXPECT_EQ(done.at("stop_reason"), "shutdown");
    EXPECT_EQ(done.at("stopped_at"), "2025-06-01T14:03:30.912+00:00");
    EXPECT_EQ(done.at("operator_note"), "keep me");
    EXPECT_EQ(done.at("started_at"), "2025-06-01T14:03:27.512+00:00");
    EXPECT_EQ(log.count("recording-meta: finalised "), 1U);
    EXPECT_EQ(log.count("(duration=3 s, size=1234)"), 1U);
}

TEST_F(RecordingMeta, AMissingOrBrokenSidecarIsReportedAndNotRecreated) {
    const test::TempDir root;
    const test::LogCapture log("brix_server::services::camera");
    const auto recording = root.write("r.mkv", "x");
    // Finalising only completes a sidecar that exists. Without one it logs and returns, and no
    // file appears.
    finalise_recording_meta(recording, kStart, 0, kStopManual);
    EXPECT_EQ(log.count("recording-meta finalise: sidecar "), 1U);
    EXPECT_EQ(log.count("missing ("), 1U);
    EXPECT_FALSE(std::filesystem::exists(root / "r.meta.json"));

    // This is valid JSON but not an object, so it is reported separately from the text below,
    // which does not parse at all. The broken text stays on disk byte for byte.
    root.write("r.meta.json", "[1]");
    finalise_recording_meta(recording, kStart, 0, kStopManual);
    EXPECT_EQ(log.count("is not an object"), 1U);
    root.write("r.meta.json", "{oops");
    finalise_recording_meta(recording, kStart, 0, kStopManual);
    EXPECT_EQ(log.count("recording-meta finalise: parse "), 1U);
    EXPECT_EQ(test::read_file(root / "r.meta.json"), "{oops");
}

TEST(ReplaceFile, LeavesNoTemporaryBehindWhenTheRenameFails) {
    const test::TempDir root;
    std::filesystem::create_directories(root / "target.json");  // a directory cannot be replaced by a file
    std::filesystem::create_directories(root / "target.json/inside");
    // The temporary file can be written and only the rename fails, which at_rename reports; the
    // temporary file is then removed.
    const auto replaced = replace_file(root / "target.json", "{}");
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().at_rename);
    EXPECT_FALSE(std::filesystem::exists(root / "target.json.new"));

    // Here the parent directory is missing, so the failure comes before any rename is tried and
    // at_rename stays false.
    const auto unwritable = replace_file(root / "missing/dir/x.json", "{}");
    ASSERT_FALSE(unwritable);
    EXPECT_FALSE(unwritable.error().at_rename);
}

// A power cut between the write and the rename: the sidecar is the old one whole, and the new
// bytes wait on disk under the temporary name, so no moment shows an empty or partial sidecar.
TEST(ReplaceFile, AFaultBetweenWriteAndRenameLeavesTheOldOrTheNewSidecarWhole) {
    const test::TempDir root;
    const auto recording = root.write("r.mkv", "x");
    write_recording_meta(recording, {{"schema", 1}});
    const auto sidecar = sidecar_path(recording);
    const auto old_bytes = test::read_file(sidecar);
    const std::string new_bytes = "{\n  \"schema\": 2\n}\n";
    // A type of its own, so that EXPECT_THROW accepts nothing but the exception thrown by the
    // hook.
    struct PowerCut {};
    // replace_file calls this hook once the temporary file is complete and before the rename. Both
    // files can be read at that point, and throwing abandons the replacement there.
    const auto cut = [&] {
        EXPECT_EQ(test::read_file(sidecar), old_bytes);
        EXPECT_EQ(test::read_file(root / "r.meta.json.new"), new_bytes);
        throw PowerCut{};
    };
    EXPECT_THROW(static_cast<void>(replace_file(sidecar, new_bytes, cut)), PowerCut);
    EXPECT_EQ(test::read_file(sidecar), old_bytes);
    // The same replacement without the hook goes through and leaves no temporary name, so an
    // interrupted attempt does not block a later one.
    ASSERT_TRUE(replace_file(sidecar, new_bytes));
    EXPECT_EQ(test::read_file(sidecar), new_bytes);
    EXPECT_FALSE(std::filesystem::exists(root / "r.meta.json.new"));
}

}  // namespace
}  // namespace brix::camera
