#include "platform/text_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace brix {
namespace {

struct PrefixCase {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
};

class ReadTextPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(ReadTextPrefix, KeepsWholeCharactersWithinTheBound) {
    const test::TempDir dir;
    EXPECT_EQ(read_text_prefix(dir.write("marker", GetParam().content), 8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadTextPrefix,
                         testing::Values(PrefixCase{"Short", "ro\n", "ro\n"}, PrefixCase{"Empty", "", ""},
                                         PrefixCase{"ExactlyTheBound", "12345678", "12345678"},
                                         PrefixCase{"CutAtTheBound", "123456789abc", "12345678"},
                                         // "é" takes bytes 8 and 9: the bound splits it, so it goes whole.
                                         PrefixCase{"CharacterAcrossTheBound", "1234567\xc3\xa9xyz", "1234567"},
                                         PrefixCase{"InvalidUtf8", "ab\xff", std::nullopt}),
                         [](const testing::TestParamInfo<PrefixCase>& param_info) { return param_info.param.name; });

TEST(ReadTextPrefixErrors, ADirectoryOrAMissingFileReadsAsNothing) {
    const test::TempDir dir;
    EXPECT_EQ(read_text_prefix(dir.path(), 64), std::nullopt);
    EXPECT_EQ(read_text_prefix(dir / "missing", 64), std::nullopt);
}

}  // namespace
}  // namespace brix
