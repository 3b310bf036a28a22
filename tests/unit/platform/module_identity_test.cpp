#include "platform/module_identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A source tree as cmake/build_id.cmake reads it.
void write_tree(const test::TempDir& dir, std::string_view source) {
    dir.write("CMakeLists.txt", "project(x)\n");
    dir.write("src/a.cpp", source);
    dir.write("cmake/helper.cmake", "# helper\n");
    dir.write("tests/a_test.cpp", "test\n");
}

// The identity the build writes for the tree and flavour.
std::string build_id(const test::TempDir& tree, std::string_view flavour) {
    const auto header = tree / "out/build_id.hpp";
    const auto ran = services::run_with_timeout(
        services::Command{.program = "cmake",
                          .args = {"-DSOURCE_DIR=" + tree.path().string(), "-DOUTPUT=" + header.string(),
                                   "-DFLAVOUR=" + std::string(flavour), "-P", BRIX_SOURCE_DIR "/cmake/build_id.cmake"},
                          .env = std::nullopt},
        60s);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_bytes : ran.error().message);
    std::smatch id;
    const auto text = test::read_file(header);
    EXPECT_TRUE(std::regex_search(text, id, std::regex("#define BRIX_BUILD_ID \"([0-9a-f]{24})\""))) << text;
    return id.size() > 1 ? id[1].str() : std::string();
}

TEST(BuildId, TheSameOnlyForTheSameSourcesBuiltAlike) {
    test::TempDir one, same, edited;
    write_tree(one, "int a = 1;\n");
    write_tree(same, "int a = 1;\n");
    write_tree(edited, "int a = 2;\n");
    const auto id = build_id(one, "GNU 12 Debug");
    EXPECT_EQ(build_id(same, "GNU 12 Debug"), id);
    EXPECT_NE(build_id(edited, "GNU 12 Debug"), id);
    EXPECT_NE(build_id(same, "GNU 12 Release"), id);
    // Files the binary is not built from do not count.
    same.write("tests/a_test.cpp", "another test\n");
    EXPECT_EQ(build_id(same, "GNU 12 Debug"), id);
}

// An unchanged tree leaves the header as it was, so nothing that includes it is rebuilt.
TEST(BuildId, AnUnchangedTreeKeepsTheHeader) {
    test::TempDir tree;
    write_tree(tree, "int a = 1;\n");
    build_id(tree, "f");
    const auto written = fs::last_write_time(tree / "out/build_id.hpp");
    build_id(tree, "f");
    EXPECT_EQ(fs::last_write_time(tree / "out/build_id.hpp"), written);
}

}  // namespace
}  // namespace brix::platform
