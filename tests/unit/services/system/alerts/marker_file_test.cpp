#include "services/system/alerts/marker_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

struct MarkerCase {
    const char* name;
    std::string content;
    std::optional<std::string> text;
};

class MarkerText : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerText, IsTrimmedAndCutAtACharacter) {
    const test::TempDir dir;
    const auto marker = read_marker(dir.write(".boot-fs-ro", GetParam().content));
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MarkerText,
    testing::Values(MarkerCase{"Short", "  fsck failed\n", "fsck failed"}, MarkerCase{"Empty", "", std::nullopt},
                    MarkerCase{"Blank", " \n\t\n", std::nullopt},
                    MarkerCase{"Exactly240", std::string(240, 'a'), std::string(240, 'a')},
                    MarkerCase{"ThreeHundred", std::string(300, 'a'), std::string(240, 'a') + "\u2026"},
                    // "é" takes bytes 240 and 241: the cut keeps 239 bytes.
                    MarkerCase{"CharacterAcrossTheLimit", std::string(239, 'a') + "\u00e9" + std::string(20, 'b'),
                               std::string(239, 'a') + "\u2026"},
                    // Trimmed before the cut: leading blanks cost nothing.
                    MarkerCase{"LeadingBlanks", std::string(100, ' ') + std::string(240, 'c'), std::string(240, 'c')},
                    // Far past the read bound: the start still shows.
                    MarkerCase{"Huge", std::string(1 << 20, 'd'), std::string(240, 'd') + "\u2026"},
                    MarkerCase{"NotText", "ro\xff\xfe", std::nullopt}),
    [](const testing::TestParamInfo<MarkerCase>& param_info) { return param_info.param.name; });

TEST(MarkerPresence, OnlyAMissingFileIsNoMarker) {
    const test::TempDir dir;
    EXPECT_EQ(read_marker(dir / "missing"), std::nullopt);
    // Present but unreadable as a file: the alert stands without its text.
    const auto unreadable = read_marker(dir.path());
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_EQ(unreadable->text, std::nullopt);
}

}  // namespace
}  // namespace brix::system
