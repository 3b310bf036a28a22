#include "services/camera/media/hls_cleanup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

TEST(HlsCleanup, RemovesPlaylistsAndSegmentsOnlyAndLeavesLinks) {
    const test::TempDir dir;
    const test::TempDir outside;
    const auto target = outside.write("keep.ts", "kept");
    dir.write("stream.m3u8", "#EXTM3U\n");
    dir.write("segment00001.ts", "0123456789");
    dir.write("SEGMENT.TS", "x");
    dir.write(".ts", "x");
    dir.write("notes.txt", "x");
    dir.write("nested/inner.ts", "x");
    std::filesystem::create_directories(dir / "folder.ts");
    std::filesystem::create_symlink(target, dir / "link.ts");
    const test::LogCapture log("brix_server::services::camera");

    const auto removed = remove_hls_files(dir.path().string() + "/");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->files, 2U);
    EXPECT_EQ(removed->bytes, 18U);
    for (const auto* kept : {"SEGMENT.TS", ".ts", "notes.txt", "nested/inner.ts", "folder.ts", "link.ts"}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / kept))) << kept;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "stream.m3u8"));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(log.count("skipping symlink during HLS cleanup: " + (dir / "link.ts").string()), 1U);

    const auto again = remove_hls_files(dir.path().string() + "/");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->files, 0U);
    EXPECT_FALSE(remove_hls_files((dir / "absent/").string()));
}

}  // namespace
}  // namespace brix::camera
