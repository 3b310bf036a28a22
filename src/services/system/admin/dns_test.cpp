/*
 * Runs host once between two readings of the steady clock and turns the outcome into a JSON
 * object. The optional error text alone decides success, so "resolved" and "error" cannot
 * disagree.
 */
#include "services/system/admin/dns_test.hpp"

#include <optional>
#include <string>

#include "json/sorted_object.hpp"
#include "process/exit_text.hpp"
#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

boost::json::object dns_test(std::string_view host, const Clock& clock) {
    const auto start = clock.steady_now();
    const auto run = services::run_with_timeout(
        services::Command{"host", {"-W", "2", std::string(host)}, std::nullopt, services::Command::Stdin::kNull},
        kHostTimeLimit);
    // Taken before the outcome is examined, so failed and timed-out lookups report their time too.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);

    std::optional<std::string> error;
    if (!run) {
        // A time-out also arrives as a run error, so it is told apart here from a host that could
        // not be started.
        error = run.error().code == std::errc::timed_out ? services::timed_out_text("host", kHostTimeLimit)
                                                         : "host spawn: " + services::process_error_text(run.error());
    } else if (!run->status.success()) {
        error = "host exit " + services::exit_status_text(run->status) + ": " +
                std::string(text::trim(text::to_valid_utf8(run->stderr_bytes)));
    }
    std::vector<json::Member> members{
        {"elapsed_ms", elapsed.count()},
        {"host", boost::json::value(host)},
        {"resolved", !error},
    };
    // Added last, but sorted_object puts it in its place by key.
    if (error) members.emplace_back("error", *error);
    return json::sorted_object(std::move(members));
}

}  // namespace brix::system
