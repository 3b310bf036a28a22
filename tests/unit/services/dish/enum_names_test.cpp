/*
 * Checks the lookup that turns a numeric enum value from the dish into a name, using a value's
 * table row if there is one and UNKNOWN_ plus the number if not. One parameterised test samples
 * the tables, and a second walks their rows to check the order that the lookup relies on.
 */
#include "services/dish/enum_names.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace brix::starlink {
namespace {

struct NameCase {
    EnumTable table;
    std::int32_t value;
    std::string name;
};

class EnumNames : public testing::TestWithParam<NameCase> {};

TEST_P(EnumNames, NamesDefinedValuesAndNumbersTheRest) {
    EXPECT_EQ(enum_name(GetParam().table, GetParam().value), GetParam().name);
}

// Several cases sit in gaps or just past the end. Disablement code 5 has no row although 15 has
// one, so comparing with the largest value is not enough to decide whether a name exists. Zero
// differs between the two disablement tables. The smallest 32-bit number must come out with its
// sign and all its digits.
INSTANTIATE_TEST_SUITE_P(
    Tables, EnumNames,
    testing::Values(
        NameCase{kMobilityClass, 2, "MOBILE"}, NameCase{kMobilityClass, 3, "UNKNOWN_3"},
        NameCase{kClassOfService, 0, "UNKNOWN_USER_CLASS_OF_SERVICE"},
        NameCase{kClassOfService, 4, "COMMERCIAL_AVIATION"}, NameCase{kClassOfService, 5, "UNKNOWN_5"},
        NameCase{kDisablementCode, 0, "UNKNOWN_STATE"}, NameCase{kDisablementCode, 5, "UNKNOWN_5"},
        NameCase{kDisablementCode, 9, "UNKNOWN_9"}, NameCase{kDisablementCode, 15, "UNDER_AVIATION_FLYOVER_LIMITS"},
        NameCase{kDisablementCode, 16, "UNKNOWN_16"}, NameCase{kDiagnosticsDisablementCode, 0, "UNKNOWN"},
        NameCase{kDiagnosticsDisablementCode, 14, "MOVING_TOO_FAST_FOR_POLICY"},
        NameCase{kDiagnosticsDisablementCode, 9, "UNKNOWN_9"}, NameCase{kBandwidthRestriction, 4, "UNKNOWN_4"},
        NameCase{kBandwidthRestriction, 5, "OVERAGE_LIMIT"}, NameCase{kOutageCause, 12, "MOVING_WHILE_NOT_ALLOWED"},
        NameCase{kOutageCause, -1, "UNKNOWN_-1"}, NameCase{kActuatorPresence, 2, "HAS_ACTUATORS_NO"},
        NameCase{kSoftwareUpdateState, 8, "FAULTED"}, NameCase{kSoftwareUpdateState, 9, "UNKNOWN_9"},
        NameCase{kRebootReason, 16, "REBOOT_REASON_INE_FAILED"}, NameCase{kRebootReason, 17, "UNKNOWN_17"},
        NameCase{kPositionSource, 9, "GNC_RAW"}, NameCase{kPositionSource, 10, "UNKNOWN_10"},
        NameCase{kMapReferenceFrame, 2, "FRAME_UT"}, NameCase{kSnowMeltMode, 2, "ALWAYS_OFF"},
        NameCase{kLocationRequestMode, 1, "LOCAL"}, NameCase{kLevelDishMode, 1, "FORCE_LEVEL"},
        NameCase{kHardwareSelfTest, 2, "FAILED"}, NameCase{kSelfTestCode, 14, "GPS"},
        NameCase{kSelfTestCode, 25, "UNKNOWN_25"},
        NameCase{kSelfTestCode, std::numeric_limits<std::int32_t>::min(), "UNKNOWN_-2147483648"}));

// Each table lists every value once, in ascending order: a duplicated or misplaced row would
// hide a name.
TEST(EnumNamesTables, ValuesAscendWithoutRepeats) {
    // A new table has to be added to this list by hand, otherwise its order goes unchecked.
    for (const EnumTable table :
         {EnumTable(kMobilityClass), EnumTable(kClassOfService), EnumTable(kDisablementCode),
          EnumTable(kDiagnosticsDisablementCode), EnumTable(kBandwidthRestriction), EnumTable(kOutageCause),
          EnumTable(kActuatorPresence), EnumTable(kSoftwareUpdateState), EnumTable(kRebootReason),
          EnumTable(kPositionSource), EnumTable(kMapReferenceFrame), EnumTable(kSnowMeltMode),
          EnumTable(kLocationRequestMode), EnumTable(kLevelDishMode), EnumTable(kHardwareSelfTest),
          EnumTable(kSelfTestCode)}) {
        // Starting at 1 keeps i - 1 in range and skips tables with fewer than two rows. The strict
        // comparison rejects equal neighbours as well as descending ones.
        for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].value, table[i].value) << table[i].name;
    }
}

}  // namespace
}  // namespace brix::starlink
