/*
 * Runs ping and turns its printed summary into JSON numbers. parse_ping_output goes over the lines
 * twice, once for the times and once for the loss, so either may be missing without costing the
 * other. Fields not found stay empty and come out as null.
 */
#include "services/system/admin/ping_test.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "json/sorted_object.hpp"
#include "process/exit_text.hpp"
#include "process/run_with_timeout.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

// The numbers among the "/"-separated parts of the word.
std::vector<double> slash_separated_numbers(std::string_view word) {
    std::vector<double> numbers;
    for (std::size_t start = 0;;) {
        const auto end = word.find('/', start);
        // Parts that are not numbers are skipped, so the caller can judge by the count. For the
        // last part end is npos, and substr cuts the oversized length to what is left.
        if (auto number = text::parse_float<double>(word.substr(start, end - start))) numbers.push_back(*number);
        if (end == std::string_view::npos) return numbers;
        start = end + 1;
    }
}

boost::json::value ping_number_json(std::optional<double> value) {
    // JSON has no notation for infinity or NaN, so these become null just as a missing value does.
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

PingSummary parse_ping_output(std::string_view output) {
    PingSummary summary;
    const auto lines = text::trimmed_lines(output);
    for (const auto line : lines) {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto after = line.substr(equals + 1);
        // From "rtt min/avg/max/mdev = 1.1/2.2/3.3/0.4 ms" the first word is "1.1/2.2/3.3/0.4".
        // The labels before the "=" are not looked at.
        const auto words = text::split_white_space(after.substr(0, after.find('=')));
        if (words.empty()) continue;
        // A reply line such as "icmp_seq=1 ttl=64" gives the single number 1 and is passed over; a
        // summary of only three numbers fills nothing.
        if (const auto numbers = slash_separated_numbers(words.front()); numbers.size() == 4) {
            summary.rtt_min_ms = numbers[0];
            summary.rtt_avg_ms = numbers[1];
            summary.rtt_max_ms = numbers[2];
            summary.jitter_ms = numbers[3];
            break;
        }
    }
    for (const auto line : lines) {
        const auto marker = line.find("% packet loss");
        if (marker == std::string_view::npos) continue;
        // In "8 packets transmitted, 6 received, 25% packet loss" the text before the marker ends
        // in "25". The percent sign belongs to the marker, so the last word is a bare number.
        const auto words = text::split_white_space(line.substr(0, marker));
        if (words.empty()) continue;
        if (auto loss = text::parse_float<double>(words.back())) {
            summary.packet_loss_pct = loss;
            break;
        }
    }
    return summary;
}

boost::json::object ping_test(std::string_view target) {
    const auto run =
        services::run_with_timeout(services::Command{"ping",
                                                     {"-c", "8", "-W", "2", "-i", "0.2", std::string(target)},
                                                     std::nullopt,
                                                     services::Command::Stdin::kNull},
                                   kPingTimeLimit);
    if (!run) {
        const auto error = run.error().code == std::errc::timed_out
                               ? services::timed_out_text("ping", kPingTimeLimit)
                               : "ping spawn: " + services::process_error_text(run.error());
        return json::sorted_object({{"error", boost::json::value(error)}, {"target", boost::json::value(target)}});
    }
    // The exit status is not consulted: ping exits non-zero when no reply arrives, yet its summary
    // with 100% loss is a result worth returning.
    const auto summary = parse_ping_output(text::to_valid_utf8(run->stdout_bytes));
    return json::sorted_object({
        {"jitter_ms", ping_number_json(summary.jitter_ms)},
        {"packet_loss_pct", ping_number_json(summary.packet_loss_pct)},
        {"rtt_avg_ms", ping_number_json(summary.rtt_avg_ms)},
        {"rtt_max_ms", ping_number_json(summary.rtt_max_ms)},
        {"rtt_min_ms", ping_number_json(summary.rtt_min_ms)},
        {"target", boost::json::value(target)},
    });
}

}  // namespace brix::system
