/*
 * Builds the device tree and DMI files of an imagined board under a temporary root and compares
 * the single line of text that board_identity makes of them. The cases fix the order of the
 * sources, the joining of at most two parts and the dropping of repeated ones. A second test gives
 * texts straight to is_meaningful_identity, the filter for filler that vendors leave in such
 * fields.
 */
#include "device/board_identity.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace brix::device {
namespace {

// An empty optional means that the file does not exist, which differs from a file with blank
// content.
struct BoardFiles {
    std::optional<std::string_view> model, vendor, product, family, board;
};

// Each call gets its own root, so no file of one case is seen by the next.
std::string identity_of(const BoardFiles& files) {
    test::TempDir root;
    const auto put = [&root](std::string_view path, std::optional<std::string_view> content) {
        if (content) root.write(path, *content);
    };
    put("sys/firmware/devicetree/base/model", files.model);
    put("sys/class/dmi/id/sys_vendor", files.vendor);
    put("sys/class/dmi/id/product_name", files.product);
    put("sys/class/dmi/id/product_family", files.family);
    put("sys/class/dmi/id/board_name", files.board);
    return board_identity(Paths(root.path()));
}

TEST(BoardIdentity, DeviceTreeThenDmiWithoutPlaceholders) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        BoardFiles files;
        std::string expected;
    };
    // The sv suffix keeps the NUL at the end of a text, where a plain literal would stop before
    // it. "MiniPC" with family "minipc" shows that repeats are found regardless of case and that
    // the first spelling stays.
    const Case cases[] = {
        {"device tree wins",
         {"Raspberry Pi 5 Model B Rev 1.0\0"sv, "Intel", "NUC", {}, {}},
         "Raspberry Pi 5 Model B Rev 1.0"},
        {"placeholder model", {"UNKNOWN\n", "Acme", "Box", {}, {}}, "Acme Box"},
        {"family dropped after two parts",
         {{}, "Intel(R) Client Systems", "NUC11TNHi5", "NUC", {}},
         "Intel(R) Client Systems NUC11TNHi5"},
        {"only the board name",
         {{}, "To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "N100DC-ITX"},
         "N100DC-ITX"},
        {"family equal to the only part", {{}, "Default string", "MiniPC", "minipc", {}}, "MiniPC"},
        {"vendor and family", {{}, "Acme", "System Product Name   ", "Rover", {}}, "Acme Rover"},
        {"nothing at all", {}, ""},
        {"blank and NUL-only files", {"\0\0"sv, "   \n", {}, {}, {}}, ""},
        {"product equal to vendor", {{}, "ACME", "acme", "Rover", {}}, "ACME Rover"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identity_of(c.files), c.expected);
    }
}

// A placeholder counts only as the entire text after trimming: " None " is rejected, "none of
// these" is kept.
TEST(BoardIdentity, PlaceholdersAreWholeTextsInAnyCase) {
    for (const auto* text : {"n/a", " None ", "Unknown", "Not Specified", "DEFAULT STRING", "Not Applicable",
                             "To be filled by OEM", "System Product Name", "System manufacturer",
                             "To Be Filled By O.E.M.", "Base Board Product Name", "", " \t"}) {
        EXPECT_FALSE(is_meaningful_identity(text)) << text;
    }
    for (const auto* text : {"none of these", "n/a2", "Raspberry Pi 4"}) EXPECT_TRUE(is_meaningful_identity(text));
}

}  // namespace
}  // namespace brix::device
