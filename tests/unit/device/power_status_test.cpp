/*
 * Checks the readers of power and SD card state: the firmware's throttling output, the card's wear
 * texts and its sysfs attributes. The first two work on plain strings, the last on a directory
 * tree written file by file under a temporary root. Bad input costs only the value it belongs to
 * where the rest can still be read.
 */
#include "device/power_status.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brix::device {
namespace {

TEST(Throttled, FirmwareOutputs) {
    struct Case {
        std::string_view output;
        std::optional<std::uint32_t> mask;
    };
    // The digits are hexadecimal with or without the prefix, so 50000 reads as 0x50000. The key is
    // required, the prefix must be lower case, and a value beyond 32 bits or trailing text other
    // than white space gives no mask.
    const Case cases[] = {
        {"throttled=0x0\n", 0},       {"throttled=0x50005", 0x50005},          {"throttled=50000", 0x50000},
        {"  throttled=0x5 \n", 5},    {"throttled=0X5", std::nullopt},         {"0x5", std::nullopt},
        {"throttled=", std::nullopt}, {"throttled=0x100000000", std::nullopt}, {"throttled=0x5 extra", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_throttled(c.output), c.mask);
    }
}

TEST(SdWear, LifeTimeAndPreEolTexts) {
    struct Case {
        std::optional<std::string> life_time;
        std::optional<std::string> preeol;
        bool has_value;
        std::optional<std::uint8_t> pct_a;
        std::optional<std::uint8_t> pct_b;
        bool warning;
    };
    // Each step of the life-time value counts 10 percent, so 0x02 gives 20, and 0x0b is capped at
    // 100. Zeros, a single field or an unparsable field leave no estimate. Pre-EOL values 2 and 3
    // warn; 0, 1 and junk do not.
    const Case cases[] = {
        {"0x01 0x02\n", std::nullopt, true, 10, 20, false},
        {"0x0b 0x0a", "0x01", true, 100, 100, false},
        {"0x00 0x00", "0x01", false, {}, {}, false},
        {"0x03", std::nullopt, false, {}, {}, false},
        {"zz 0x03", std::nullopt, false, {}, {}, false},
        {"0x01 0x01", "0x02\n", true, 10, 10, true},
        {"0x01 0x01", "0x03", true, 10, 10, true},
        {"0x01 0x01", "0x00", true, 10, 10, false},
        {"0x01 0x01", "junk", true, 10, 10, false},
        // A card without an estimate still warns.
        {std::nullopt, "0x03", true, {}, {}, true},
        {"0x00 0x00", "0x02", true, {}, {}, true},
        {std::nullopt, std::nullopt, false, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.life_time.value_or("(none)") + " / " + c.preeol.value_or("(none)"));
        const auto wear = parse_sd_wear(c.life_time, c.preeol);
        ASSERT_EQ(wear.has_value(), c.has_value);
        // Cases that expect no value end here, since there is nothing to dereference.
        if (!wear) continue;
        EXPECT_EQ(wear->pct_a, c.pct_a);
        EXPECT_EQ(wear->pct_b, c.pct_b);
        EXPECT_EQ(wear->preeol_warning, c.warning);
    }
}

TEST(SdCard, IdentityAndSize) {
    test::TempDir root;
    const Paths paths(root.path());
    EXPECT_FALSE(sd_card_info(paths).has_value());  // booted from USB or NVMe

    // 2,097,152 sectors of 512 bytes are exactly 1 GiB.
    root.write("sys/block/mmcblk0/size", "2097152\n");
    root.write("sys/block/mmcblk0/device/type", "SD\n");
    // A blank name is kept as an empty string, whereas a blank date counts as absent, just like
    // the manfid file that is not written at all.
    root.write("sys/block/mmcblk0/device/name", "\n");
    root.write("sys/block/mmcblk0/device/date", "  \n");
    const auto card = sd_card_info(paths);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->capacity_gib, 1.0f);
    EXPECT_EQ(card->card_type, "SD");
    EXPECT_EQ(card->name, "");
    EXPECT_EQ(card->date, std::nullopt);
    EXPECT_EQ(card->manfid, std::nullopt);

    // A negative size drops the capacity alone; the card itself is still reported.
    root.write("sys/block/mmcblk0/size", "-1");
    EXPECT_EQ(sd_card_info(paths)->capacity_gib, std::nullopt);
    // Large sector counts round to single precision before scaling.
    EXPECT_EQ(sectors_to_gib(62'333'952), static_cast<float>(62'333'952) * 512.0f / 1024.0f / 1024.0f / 1024.0f);
}

}  // namespace
}  // namespace brix::device
