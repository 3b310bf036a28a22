#include "app_log/log_entry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brix::app_log {
namespace {

TEST(LogEntrySanitized, MessageKeepsTabAndLineFeedOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\tb\nc", "a\tb\nc"},
        {"line\r\nnext", "line\nnext"},
        {std::string("\x01\x02\r\x1b\x7f\0", 6), ""},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},  // characters from U+0080 on stay
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogEntry::sanitized("info", "test", c.in).message, c.out) << c.in;
}

TEST(LogEntrySanitized, MessageCutAt4096OnCharacterBoundary) {
    const std::string exact(4096, 'a');
    EXPECT_EQ(LogEntry::sanitized("info", "t", exact).message, exact);

    EXPECT_EQ(LogEntry::sanitized("info", "t", std::string(4097, 'a')).message,
              std::string(4096, 'a') + "\xe2\x80\xa6[truncated]");

    // A three-byte character over bytes 4095..4097 does not fit: the cut falls before it.
    const std::string straddling = std::string(4094, 'a') + "\xe2\x82\xac" + "tail";
    EXPECT_EQ(LogEntry::sanitized("info", "t", straddling).message, std::string(4094, 'a') + "\xe2\x80\xa6[truncated]");

    // Control characters go before the length is measured.
    EXPECT_EQ(LogEntry::sanitized("info", "t", std::string(4096, 'a') + "\r").message, std::string(4096, 'a'));
}

TEST(LogEntrySanitized, LevelAndSourceLoseAllControlsAndStopAt64Bytes) {
    const auto entry = LogEntry::sanitized("in\tfo\n", std::string(70, 's'), "m");
    EXPECT_EQ(entry.level, "info");
    EXPECT_EQ(entry.source, std::string(64, 's'));

    // "é" over bytes 63..64: the source stops before it, no marker.
    EXPECT_EQ(LogEntry::sanitized("info", std::string(63, 's') + "\xc3\xa9xyz", "m").source, std::string(63, 's'));
}

}  // namespace
}  // namespace brix::app_log
