// The pure parts of the speed test: the gateway from the route table, ping's summary, and the
// transfer result from curl's outcome.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "services/system/admin/default_gateway.hpp"
#include "services/system/admin/ping_test.hpp"
#include "services/system/admin/speed_transfer.hpp"

namespace brix::system {
namespace {

// A word counts as the gateway whether it is IPv4 or IPv6, and a missing final newline does no
// harm. A first line without "via", or with nothing after it, gives no gateway, and a "via" on a
// later line is not used instead.
TEST(DefaultGateway, IsTheWordAfterViaInTheFirstLine) {
    struct Case {
        std::string output;
        std::optional<std::string> gateway;
    };
    const Case cases[] = {
        {"default via 192.168.1.1 dev eth0 proto dhcp metric 100\n", "192.168.1.1"},
        {"default via fe80::1 dev wlan0 proto ra\n", "fe80::1"},
        {"default dev ppp0 scope link\n", std::nullopt},
        {"default via\n", std::nullopt},
        {"default dev\n", std::nullopt},
        {"", std::nullopt},
        {"default dev wwan0 scope link\ndefault via 10.0.0.1 dev eth0\n", std::nullopt},  // first line only
        {"default via 10.0.0.1 dev eth0", "10.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(gateway_from_routes(c.output), c.gateway) << c.output;
}

// The two statistics lines end in "\r\n", so the parser has to cope with a carriage return. The
// loss line also carries a "time 903ms" and the probe lines a "time=", neither of which may pass
// for a round-trip value.
constexpr std::string_view kReplies =
    "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n"
    "64 bytes from 192.168.1.1: icmp_seq=1 ttl=64 time=0.412 ms\n"
    "64 bytes from 192.168.1.1: icmp_seq=2 ttl=64 time=0.688 ms\n"
    "\n"
    "--- 192.168.1.1 ping statistics ---\n"
    "8 packets transmitted, 8 received, 0% packet loss, time 903ms\r\n"
    "rtt min/avg/max/mdev = 0.412/0.530/0.688/0.091 ms\r\n";

// The four values after the equals sign go by position to minimum, average, maximum and jitter, so
// mdev 0.091 is the jitter. Exact comparison works because the parsed text and the literal round
// to the same double.
TEST(PingOutput, ReadsTheSummaryAndPassesOverTheProbeLines) {
    const auto summary = parse_ping_output(kReplies);
    EXPECT_EQ(summary.rtt_min_ms, 0.412);
    EXPECT_EQ(summary.rtt_avg_ms, 0.530);
    EXPECT_EQ(summary.rtt_max_ms, 0.688);
    EXPECT_EQ(summary.jitter_ms, 0.091);
    EXPECT_EQ(summary.packet_loss_pct, 0);
}

TEST(PingOutput, AGatewayThatNeverAnswersHasFullLossAndNoTimes) {
    const auto summary = parse_ping_output(
        "PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n\n--- 10.0.0.1 ping statistics ---\n"
        "8 packets transmitted, 0 received, 100% packet loss, time 1434ms\n");
    EXPECT_EQ(summary.packet_loss_pct, 100);
    EXPECT_FALSE(summary.rtt_min_ms || summary.rtt_avg_ms || summary.rtt_max_ms || summary.jitter_ms);
}

// The fourth value is missing here, and then the minimum is withheld too, not just the jitter.
// Loss is read from its own line, so it survives and keeps its fraction.
TEST(PingOutput, ASummaryOfThreeValuesGivesNoTimes) {
    const auto summary = parse_ping_output("round-trip min/avg/max = 1.0/2.0/3.0 ms\n3 packets, 25.5% packet loss\n");
    EXPECT_FALSE(summary.rtt_min_ms || summary.jitter_ms);
    EXPECT_EQ(summary.packet_loss_pct, 25.5);
}

// The first line has no word before the marker and the second has "x"; neither ends the search. In
// the third, "+3" is passed over because only the word right at the percent sign counts.
TEST(PingOutput, LossIsTheFirstLineWhoseWordBeforeTheMarkerIsANumber) {
    const auto summary = parse_ping_output("% packet loss\nabout x% packet loss\n+3 errors, 37.5% packet loss\n");
    EXPECT_EQ(summary.packet_loss_pct, 37.5);
}

// Comparing the serialized text checks the keys, their order and the number format at once.
std::string transfer_text(const std::expected<services::ProcessOutput, services::ProcessError>& run) {
    return boost::json::serialize(transfer_result(run));
}

services::ProcessOutput exited(int code, std::string out, std::string err = {}) {
    services::ProcessOutput output;
    output.status.code = code;
    output.stdout_bytes = std::move(out);
    output.stderr_bytes = std::move(err);
    return output;
}

TEST(TransferResult, ReadsCurlsSpeedOrNamesTheFailure) {
    // Mbps is bytes times 8 over 1,000,000: 500 * 8 / 1,000,000 = 0.004, which Boost.JSON writes
    // as 4E-3.
    EXPECT_EQ(transfer_text(exited(0, "500.000")), R"({"bytes_per_sec":5E2,"mbps":4E-3})");
    EXPECT_EQ(transfer_text(exited(0, " 1250000\n")), R"({"bytes_per_sec":1.25E6,"mbps":1E1})");
    EXPECT_EQ(transfer_text(exited(0, "")), R"({"bytes_per_sec":null,"mbps":null})");
    EXPECT_EQ(transfer_text(exited(0, "fast")), R"({"bytes_per_sec":null,"mbps":null})");
    // "inf" can be read as a floating-point number, but JSON has no infinity, so it ends as null
    // like other unreadable output. A clean exit without a usable speed is not reported as an
    // error.
    EXPECT_EQ(transfer_text(exited(0, "inf")), R"({"bytes_per_sec":null,"mbps":null})");
    // A non-zero exit wins over a readable speed on stdout. The text after the status is stderr
    // with its end trimmed, so an empty stderr leaves the closing colon and blank.
    EXPECT_EQ(transfer_text(exited(28, "0.000")), R"({"error":"curl exit exit status: 28: "})");
    EXPECT_EQ(transfer_text(exited(127, "", "sh: 1: curl: not found\n")),
              R"({"error":"curl exit exit status: 127: sh: 1: curl: not found"})");
    // Only the signal is set and the code keeps its default; the text is then worded from the
    // signal.
    services::ProcessOutput killed;
    killed.status.signal = 9;
    EXPECT_EQ(transfer_text(killed), R"({"error":"curl exit signal: 9 (SIGKILL): "})");
    // The raw string needs the delimiter j because the expected text itself contains a closing
    // parenthesis followed by a quote.
    EXPECT_EQ(transfer_text(std::unexpected(services::ProcessError{
                  std::make_error_code(std::errc::no_such_file_or_directory), "No such file or directory"})),
              R"j({"error":"curl spawn: No such file or directory (os error 2)"})j");
    // A timeout has a wording of its own: the error's message is dropped, whereas the spawn
    // failure above keeps it.
    EXPECT_EQ(transfer_text(std::unexpected(
                  services::ProcessError{std::make_error_code(std::errc::timed_out), "subprocess timeout"})),
              R"({"error":"curl: timed out after 20 s"})");
}

}  // namespace
}  // namespace brix::system
