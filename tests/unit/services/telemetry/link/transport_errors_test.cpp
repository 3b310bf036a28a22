/*
 * Records a series of errors in one shared transport status and then clears it, checking the
 * status after each step. Recording closes the link, stores the shortened text and stamps the
 * clock's time. Clearing opens the link and wipes text and time, while the foreign datagram count
 * set at the start survives.
 */
#include "services/telemetry/link/transport_errors.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

TEST(TransportErrors, ErrorsAreCutAtTwoHundredFortyCharactersAndClearedByAnOpenLink) {
    test::ManualClock clock;
    platform::Guarded<TransportStatus> transport;
    transport.set({.open = true, .last_error = std::nullopt, .last_error_unix_s = 0, .foreign_datagrams = 4});
    struct Case {
        std::string error, stored;
    };
    const std::string e_acute = "\xC3\xA9";  // two bytes, one character
    std::string accented;
    for (int i = 0; i < 240; ++i) accented += e_acute;
    // The limit counts characters: 240 accented letters take 480 bytes and stay whole, and the
    // 241st character brings the dots. A byte that is not UTF-8 is stored as U+FFFD.
    const Case cases[] = {
        {std::string(300, 'x'), std::string(240, 'x') + "..."},
        {std::string(240, 'y'), std::string(240, 'y')},
        {accented + "z", accented + "..."},
        {"bad \xFF", "bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        record_transport_error(transport, clock, c.error);
        const auto status = transport.get();
        EXPECT_FALSE(status.open);
        EXPECT_EQ(status.last_error, c.stored);
        EXPECT_EQ(status.last_error_unix_s, unix_seconds(clock.system_now()));
    }
    clear_transport_error(transport);
    const auto status = transport.get();
    EXPECT_TRUE(status.open);
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.last_error_unix_s, 0u);
    EXPECT_EQ(status.foreign_datagrams, 4u);
}

}  // namespace
}  // namespace brix::telemetry
