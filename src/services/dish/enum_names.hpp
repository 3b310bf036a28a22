// Names of the dish's enumeration values. A number the table defines gets its name; any other
// number (a gap, a value past the end, a negative one) is written "UNKNOWN_" and the number,
// sign included, so a firmware that adds values still reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brix::starlink {

// One row of a table. The name is a view and owns nothing, so its text must outlive every use of
// the row; the tables below point at string literals, which last as long as the program.
struct EnumName {
    std::int32_t value;
    std::string_view name;
};

using EnumTable = std::span<const EnumName>;

// Returns an owned string, so the result does not depend on the table's lifetime. The arrays below
// convert to EnumTable at the call: with kMobilityClass, 1 gives "NOMADIC" and 3 gives
// "UNKNOWN_3".
std::string enum_name(EnumTable table, std::int32_t value);

// The status document's inference compares these exact strings to choose its label and
// motion_allowed. A name changed here and not there would fall into the unknown class.
inline constexpr EnumName kMobilityClass[] = {{0, "STATIONARY"}, {1, "NOMADIC"}, {2, "MOBILE"}};

// The name of 0 is spelled out in full, unlike the plain "UNKNOWN" of some other tables, so a test
// for an unknown class has to use this spelling. 5 and above read "UNKNOWN_5" and so on.
inline constexpr EnumName kClassOfService[] = {{0, "UNKNOWN_USER_CLASS_OF_SERVICE"},
                                               {1, "CONSUMER"},
                                               {2, "BUSINESS"},
                                               {3, "BUSINESS_PLUS"},
                                               {4, "COMMERCIAL_AVIATION"}};

// The status reply's and the context reply's code; 0 is "UNKNOWN_STATE".
inline constexpr EnumName kDisablementCode[] = {{0, "UNKNOWN_STATE"},
                                                {1, "OKAY"},
                                                {2, "NO_ACTIVE_ACCOUNT"},
                                                {3, "TOO_FAR_FROM_SERVICE_ADDRESS"},
                                                {4, "IN_OCEAN"},
                                                {6, "BLOCKED_COUNTRY"},
                                                {7, "DATA_OVERAGE_SANDBOX_POLICY"},
                                                {8, "CELL_IS_DISABLED"},
                                                {10, "ROAM_RESTRICTED"},
                                                {11, "UNKNOWN_LOCATION"},
                                                {12, "ACCOUNT_DISABLED"},
                                                {13, "UNSUPPORTED_VERSION"},
                                                {14, "MOVING_TOO_FAST_FOR_POLICY"},
                                                {15, "UNDER_AVIATION_FLYOVER_LIMITS"}};

// The diagnostics reply's code: the same values, but 0 is "UNKNOWN".
inline constexpr EnumName kDiagnosticsDisablementCode[] = {{0, "UNKNOWN"},
                                                           {1, "OKAY"},
                                                           {2, "NO_ACTIVE_ACCOUNT"},
                                                           {3, "TOO_FAR_FROM_SERVICE_ADDRESS"},
                                                           {4, "IN_OCEAN"},
                                                           {6, "BLOCKED_COUNTRY"},
                                                           {7, "DATA_OVERAGE_SANDBOX_POLICY"},
                                                           {8, "CELL_IS_DISABLED"},
                                                           {10, "ROAM_RESTRICTED"},
                                                           {11, "UNKNOWN_LOCATION"},
                                                           {12, "ACCOUNT_DISABLED"},
                                                           {13, "UNSUPPORTED_VERSION"},
                                                           {14, "MOVING_TOO_FAST_FOR_POLICY"},
                                                           {15, "UNDER_AVIATION_FLYOVER_LIMITS"}};

// Serves the downlink and the uplink reason alike. There is no row for 4, which therefore reads
// "UNKNOWN_4" and stays distinct from the "UNKNOWN" of 0.
inline constexpr EnumName kBandwidthRestriction[] = {
    {0, "UNKNOWN"}, {1, "NO_LIMIT"}, {2, "POLICY_LIMIT"}, {3, "USER_CUSTOM_LIMIT"}, {5, "OVERAGE_LIMIT"}};

// critical_alerts compares these names: "UNKNOWN", "BOOTING" and "SLEEPING" raise no critical
// entry, while the others are appended to "outage:". Renaming one changes which outages count and
// the text readers see.
inline constexpr EnumName kOutageCause[] = {{0, "UNKNOWN"},
                                            {1, "BOOTING"},
                                            {2, "STOWED"},
                                            {3, "THERMAL_SHUTDOWN"},
                                            {4, "NO_SCHEDULE"},
                                            {5, "NO_SATS"},
                                            {6, "OBSTRUCTED"},
                                            {7, "NO_DOWNLINK"},
                                            {8, "NO_PINGS"},
                                            {9, "ACTUATOR_ACTIVITY"},
                                            {10, "CABLE_TEST"},
                                            {11, "SLEEPING"},
                                            {12, "MOVING_WHILE_NOT_ALLOWED"}};

// Three states, not a flag: 0 means the dish has not said, and 2 is a definite no. A test for
// actuators must look for 1, since "not zero" would also accept HAS_ACTUATORS_NO.
inline constexpr EnumName kActuatorPresence[] = {
    {0, "HAS_ACTUATORS_UNKNOWN"}, {1, "HAS_ACTUATORS_YES"}, {2, "HAS_ACTUATORS_NO"}};

// Names both the reply's own update state and the one inside its update statistics, so the two can
// be compared as text. Only 0 carries the long prefix.
inline constexpr EnumName kSoftwareUpdateState[] = {{0, "SOFTWARE_UPDATE_STATE_UNKNOWN"},
                                                    {1, "IDLE"},
                                                    {2, "FETCHING"},
                                                    {3, "PRE_CHECK"},
                                                    {4, "WRITING"},
                                                    {5, "POST_CHECK"},
                                                    {6, "REBOOT_REQUIRED"},
                                                    {7, "DISABLED"},
                                                    {8, "FAULTED"}};

// Every name keeps the REBOOT_REASON_ prefix, 0 included, but a number past 16 does not: 17 reads
// "UNKNOWN_17". Code that strips the prefix has to allow for that.
inline constexpr EnumName kRebootReason[] = {{0, "REBOOT_REASON_NONE"},
                                             {1, "REBOOT_REASON_MANUAL"},
                                             {2, "REBOOT_REASON_LOSS_OF_COMM"},
                                             {3, "REBOOT_REASON_SWUPDATE_NOW"},
                                             {4, "REBOOT_REASON_SWUPDATE_SCHEDULED"},
                                             {5, "REBOOT_REASON_APP"},
                                             {6, "REBOOT_REASON_EMC"},
                                             {7, "REBOOT_REASON_FACTORY_RESET"},
                                             {8, "REBOOT_REASON_TEST_CASE"},
                                             {9, "REBOOT_REASON_THERMAL_POWER_CUT"},
                                             {10, "REBOOT_REASON_CRITICAL_PROCESS_DIED"},
                                             {11, "REBOOT_REASON_NO_RF_READY"},
                                             {12, "REBOOT_REASON_POSTPONED_LOSS_OF_COMM"},
                                             {13, "REBOOT_REASON_SWUPDATE_STATIONARY"},
                                             {14, "REBOOT_REASON_AAP_CRASH"},
                                             {15, "REBOOT_REASON_XP70_SACS"},
                                             {16, "REBOOT_REASON_INE_FAILED"}};

// 0 is "AUTO", an ordinary value and not an unknown one, so a proto3 field left at its default
// also reads "AUTO". The rows run from 0 to 9 without a gap.
inline constexpr EnumName kPositionSource[] = {{0, "AUTO"},      {1, "NONE"},     {2, "UT_INFO"}, {3, "EXTERNAL"},
                                               {4, "GPS"},       {5, "STARLINK"}, {6, "GNC_GPS"}, {7, "GNC_PNT"},
                                               {8, "GNC_FUSED"}, {9, "GNC_RAW"}};

// 0 is a named unknown here, so "FRAME_UNKNOWN" comes from the table, whereas a number it lacks,
// such as 3, gives "UNKNOWN_3".
inline constexpr EnumName kMapReferenceFrame[] = {{0, "FRAME_UNKNOWN"}, {1, "FRAME_EARTH"}, {2, "FRAME_UT"}};

// The number is no on/off switch: 2 is "ALWAYS_OFF", and 0 leaves the choice automatic.
inline constexpr EnumName kSnowMeltMode[] = {{0, "AUTO"}, {1, "ALWAYS_ON"}, {2, "ALWAYS_OFF"}};

// 0 is "NONE", so a proto3 field left unset reads the same as one set to that mode.
inline constexpr EnumName kLocationRequestMode[] = {{0, "NONE"}, {1, "LOCAL"}};

// 0 is the normal tilt, which is also what an unset proto3 field reads as.
inline constexpr EnumName kLevelDishMode[] = {{0, "TILT_LIKE_NORMAL"}, {1, "FORCE_LEVEL"}};

// 0 is neither a pass nor a failure, and a failure is 2, so testing for a non-zero number would
// count "PASSED" as failed.
inline constexpr EnumName kHardwareSelfTest[] = {{0, "NO_RESULT"}, {1, "PASSED"}, {2, "FAILED"}};

// 0 is a real code, "GENERAL", not an unknown. Names are unique only within their own table: "GPS"
// is 14 here and 4 in kPositionSource, so a name must be read together with the member it came
// from.
inline constexpr EnumName kSelfTestCode[] = {{0, "GENERAL"},
                                             {1, "BOOT_UP"},
                                             {2, "CPU_VOLTAGE"},
                                             {3, "DBF_AAP_CS"},
                                             {4, "DBF_NUM_FEMS"},
                                             {5, "DBF_READ_ERRORS"},
                                             {6, "DBF_T_DIE_0"},
                                             {7, "DBF_T_DIE_1"},
                                             {8, "DBF_T_DIE_0_VALID"},
                                             {9, "DBF_T_DIE_1_VALID"},
                                             {10, "ETH_PRIME"},
                                             {11, "EIRP"},
                                             {12, "FEM_CUT"},
                                             {13, "FUSE_AVS"},
                                             {14, "GPS"},
                                             {15, "IMU"},
                                             {16, "PHY"},
                                             {17, "SCP_ERROR"},
                                             {18, "TEMPERATURE"},
                                             {19, "VTSENS"}};

}  // namespace brix::starlink
