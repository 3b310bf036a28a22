/*
 * Checks how a CPU temperature is read from sysfs, from the text of one value up to the choice
 * between sources. The fixture writes hwmon chips and sensors into a temporary root, and the tests
 * read them back through hwmon_cpu_temperature or, with a thermal zone and ZUB_ARCH added, through
 * cpu_temperature. A value outside the plausible range counts as absent, so the search moves on to
 * the next sensor or source.
 */
#include "device/cpu_temperature.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::device {
namespace {

TEST(CpuTemperature, MillidegreeTexts) {
    struct Case {
        std::string_view text;
        std::optional<float> expected;
    };
    // Both limits are inclusive: 150000 gives 150 degrees, while 150001 gives nothing. "nan" and
    // "inf" are refused although a float parser would take them.
    const Case cases[] = {
        {"45000\n", 45.0f},       {"-40000", -40.0f},    {"150000", 150.0f}, {"150001", std::nullopt},
        {"-40001", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt},
        {" 51234 ", 51.234f},     {"inf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_millidegrees(c.text), c.expected);
    }
}

class HwmonTree : public ::testing::Test {
protected:
    void chip(std::string_view dir, std::string_view name) {
        root_.write("sys/class/hwmon/" + std::string(dir) + "/name", name);
    }
    // Without a label no label file is written, which is how an unlabelled sensor looks.
    void sensor(std::string_view dir, std::string_view input, std::string_view value,
                std::optional<std::string_view> label = std::nullopt) {
        const std::string base = "sys/class/hwmon/" + std::string(dir) + "/";
        root_.write(base + std::string(input), value);
        if (label) {
            std::string label_file(input);
            // temp1_input becomes temp1_label. The input name has to contain "_input", otherwise
            // replace throws.
            label_file.replace(label_file.find("_input"), 6, "_label");
            root_.write(base + label_file, *label);
        }
    }
    Paths paths() const { return Paths(root_.path()); }

    test::TempDir root_;
    test::ScopedEnv env_;
};

// The core has the higher file number but is written first, and 47 must still win over 41.
TEST_F(HwmonTree, PackageSensorBeatsCoresWhateverTheOrder) {
    chip("hwmon1", "coretemp\n");
    sensor("hwmon1", "temp2_input", "41000", "Core 0");
    sensor("hwmon1", "temp1_input", "47000", "Package id 0");
    sensor("hwmon1", "temp3_input", "200000", "Package id 1");  // implausible, skipped
    EXPECT_EQ(hwmon_cpu_temperature(paths()), 47.0f);
}

// hwmon2 matches by name but has no sensors, so the search has to go on to k10temp. There Tctl
// with 62 wins over the unlabelled 60 and Tccd1 with 61.
TEST_F(HwmonTree, TctlBeatsUnlabelledAndOtherChipsAreNeverRead) {
    chip("hwmon0", "nvme");
    sensor("hwmon0", "temp1_input", "30000", "Composite package");
    chip("hwmon2", "CoreTemp\n");  // case and line feed do not matter
    chip("hwmon3", "k10temp");
    sensor("hwmon3", "temp1_input", "60000");
    sensor("hwmon3", "temp3_input", "61000", "Tccd1");
    sensor("hwmon3", "temp2_input", "62000", "Tctl");
    EXPECT_EQ(hwmon_cpu_temperature(paths()), 62.0f);
}

TEST_F(HwmonTree, OnlyOtherChipsGiveNothing) {
    // Even the label "cpu" does not help a chip whose name is not accepted.
    for (const auto* name : {"nvme", "acpitz", "drivetemp"}) {
        chip(name, name);
        sensor(name, "temp1_input", "40000", "cpu");
    }
    EXPECT_EQ(hwmon_cpu_temperature(paths()), std::nullopt);
}

// Zone and chip hold different values, 40 and 50, so the result tells which source answered.
TEST_F(HwmonTree, ArchitectureChoosesTheFirstSource) {
    chip("hwmon0", "coretemp");
    sensor("hwmon0", "temp1_input", "50000", "Package id 0");
    root_.write("sys/class/thermal/thermal_zone0/temp", "40000\n");
    env_.unset("ZUB_ARCH");
    EXPECT_EQ(cpu_temperature(paths()), 50.0f);  // no architecture: as on x86
    env_.set("ZUB_ARCH", "AMD64");
    EXPECT_EQ(cpu_temperature(paths()), 50.0f);
    env_.set("ZUB_ARCH", "arm64");
    EXPECT_EQ(cpu_temperature(paths()), 40.0f);
    root_.write("sys/class/thermal/thermal_zone0/temp", "151000\n");
    EXPECT_EQ(cpu_temperature(paths()), 50.0f);  // the zone is implausible, hwmon answers
}

TEST_F(HwmonTree, NoSourceGivesNothing) {
    env_.set("ZUB_ARCH", "aarch64");
    EXPECT_EQ(cpu_temperature(paths()), std::nullopt);
}

}  // namespace
}  // namespace brix::device
