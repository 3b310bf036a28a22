/*
 * Checks how two energy counter readings become watts and which powercap domain a reading is taken
 * from. The arithmetic cases build samples by hand, while the fixture writes a sysfs tree under a
 * temporary root and reads it through read_rapl_sample. Power is the energy difference in
 * microjoules over the elapsed time, allowing for a counter that wraps at its range.
 */
#include "device/rapl.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::device {
namespace {

using namespace std::chrono_literals;

RaplSample sample(Clock::Steady at, std::uint64_t energy, std::uint64_t range = kDefaultEnergyRangeUj,
                  std::filesystem::path domain = "/sys/class/powercap/intel-rapl:0") {
    return {.domain = std::move(domain), .taken_at = at, .energy_uj = energy, .max_energy_range_uj = range};
}

TEST(RaplWatts, DeltasOverTheInterval) {
    const Clock::Steady t0{std::chrono::hours(1)};
    struct Case {
        const char* name;
        RaplSample baseline;
        RaplSample next;
        std::optional<float> expected;
    };
    // The first pair is 2,200,000 uJ over 0.22 s, or 10 W. In the wrap case the baseline had
    // 328,850 uJ left to its range, and adding the new reading of 1,000,000 gives 1.32885 W over
    // one second. The range used is the baseline's; when the baseline already exceeds it, the rest
    // is zero and only the new reading counts.
    const Case cases[] = {
        {"220 ms pair", sample(t0, 1'000'000), sample(t0 + 220ms, 3'200'000), 10.0f},
        {"wrap", sample(t0, 262'143'000'000, 262'143'328'850), sample(t0 + 1s, 1'000'000), 1.32885f},
        {"under 0.2 s", sample(t0, 0), sample(t0 + 199ms, 1'000'000), std::nullopt},
        {"not later", sample(t0, 0), sample(t0 - 1s, 1'000'000), std::nullopt},
        {"over 250 W", sample(t0, 0), sample(t0 + 1s, 300'000'000), std::nullopt},
        {"exactly 250 W", sample(t0, 0), sample(t0 + 1s, 250'000'000), 250.0f},
        {"other domain", sample(t0, 0), sample(t0 + 1s, 1'000'000, kDefaultEnergyRangeUj, "/x/intel-rapl:1"),
         std::nullopt},
        {"range below the baseline counts as no rest", sample(t0, 5'000'000, 1'000), sample(t0 + 1s, 2'000'000), 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto watts = rapl_watts_since(c.next, c.baseline);
        // Ends the test on a mismatch, so expected holds a value wherever it is dereferenced
        // below.
        ASSERT_EQ(watts.has_value(), c.expected.has_value());
        if (watts) {
            EXPECT_NEAR(*watts, *c.expected, 1e-4);
        }
    }
}

class PowercapTree : public ::testing::Test {
protected:
    // Passing nullopt leaves that file out; the empty uevent is written regardless, so the
    // domain's directory exists.
    void domain(std::string_view dir, std::optional<std::string_view> name, std::optional<std::string_view> energy) {
        const std::string base = "sys/class/powercap/" + std::string(dir) + "/";
        root_.write(base + "uevent", "");
        if (name) root_.write(base + "name", *name);
        if (energy) root_.write(base + "energy_uj", *energy);
    }
    std::optional<std::string> chosen() {
        const auto taken = read_rapl_sample(Paths(root_.path()), clock_);
        if (!taken) return std::nullopt;
        return taken->domain.filename().string();
    }

    test::TempDir root_;
    test::ManualClock clock_;
};

TEST_F(PowercapTree, PackageDomainBeatsTheFallback) {
    // This directory has neither name nor counter and must be passed over. The core domain is
    // written before the package, yet the package wins.
    domain("intel-rapl", std::nullopt, std::nullopt);
    domain("intel-rapl:0:0", "core\n", "100\n");
    domain("intel-rapl:0", "package-0\n", "200\n");
    EXPECT_EQ(chosen(), "intel-rapl:0");
}

TEST_F(PowercapTree, CoreIsTheFallbackAndBadCountersGiveNothing) {
    EXPECT_EQ(chosen(), std::nullopt);  // no powercap directory
    domain("intel-rapl:0:0", "core", "100");
    EXPECT_EQ(chosen(), "intel-rapl:0:0");
    const auto taken = read_rapl_sample(Paths(root_.path()), clock_);
    // The tree has no range file, so the default range is filled in.
    EXPECT_EQ(taken->max_energy_range_uj, kDefaultEnergyRangeUj);
    // A negative or non-numeric counter gives no sample at all, rather than a zero that would
    // distort the next difference.
    root_.write("sys/class/powercap/intel-rapl:0:0/energy_uj", "-5");
    EXPECT_EQ(chosen(), std::nullopt);
    root_.write("sys/class/powercap/intel-rapl:0:0/energy_uj", "lots");
    EXPECT_EQ(chosen(), std::nullopt);
}

TEST_F(PowercapTree, PsysCountsLikeAPackage) {
    // With no other domain present, this shows that psys is accepted, not how it ranks against a
    // package.
    domain("intel-rapl:1", "psys", "5");
    EXPECT_EQ(chosen(), "intel-rapl:1");
}

}  // namespace
}  // namespace brix::device
