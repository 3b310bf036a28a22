/*
 * Runs one request and reply exchange by polling: the shared list is cleared, the request queued,
 * and the list then copied every kPoll until one of four endings is met. Replies show up here just
 * as growth of that copy. An ending met in the loop goes through finish, which queues the end
 * message before the result is handed back; a failure ahead of the loop queues none.
 */
#include "services/telemetry/views/fc_log_listing.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>

#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 4s;
constexpr auto kPoll = 50ms;
// Replies come in a burst; this long without a new one means the rest is not coming.
constexpr auto kQuiet = 450ms;

}  // namespace

void send_log_request_end(TelemetryService& service, std::uint8_t target_system, std::uint8_t target_component) {
    const mavlink::LogRequestEnd end{.target_system = target_system, .target_component = target_component};
    const auto frame = mavlink::encode_frame(mavlink::LogRequestEnd::kId, end.payload());
    if (!frame) return;
    if (auto queued = service.send_raw_frame(*frame); !queued) {
        telemetry_log()->warn("failed to queue LOG_REQUEST_END: {}", queued.error());
    }
}

std::expected<FcLogListing, std::string> list_fc_logs(TelemetryService& service) {
    if (!service.running()) return std::unexpected(std::string("telemetry is not running"));
    const auto link = service.fc_link_state();
    FcLogListing listing{.logs = {},
                         .target_system = std::max<std::uint8_t>(link.observed_sys_id, 1),
                         .target_component = std::max<std::uint8_t>(link.observed_comp_id, 1)};
    // Cleared before the request is queued: entries of an earlier listing would count towards this
    // one, and clearing later could wipe replies already filed.
    service.cells().fc_logs.set({});

    const mavlink::LogRequestList request{.start = 0,
                                          .end = 0xFFFF,
                                          .target_system = listing.target_system,
                                          .target_component = listing.target_component};
    const auto frame = mavlink::encode_frame(mavlink::LogRequestList::kId, request.payload());
    if (!frame) return std::unexpected(std::string("failed to build LOG_REQUEST_LIST"));
    if (auto queued = service.send_raw_frame(*frame); !queued) return std::unexpected(queued.error());

    const auto& clock = service.clock();
    const auto deadline = clock.steady_now() + kDeadline;
    std::size_t last_count = 0;
    std::optional<Clock::Steady> changed_at;
    const auto finish = [&](FcLogSnapshot logs) {
        send_log_request_end(service, listing.target_system, listing.target_component);
        listing.logs = std::move(logs);
        return listing;
    };
    for (;;) {
        const auto now = clock.steady_now();
        if (now >= deadline) {
            // Out of time, a partial list is still a result; the error is for a list with neither
            // entries nor the no-logs flag. The end message is queued in both cases.
            auto logs = finish(service.fc_logs());
            if (logs.logs.entries.empty() && !logs.logs.empty)
                return std::unexpected(std::string("no LOG_ENTRY replies from flight controller"));
            return logs;
        }
        auto logs = service.fc_logs();
        if (logs.empty) return finish(std::move(logs));
        if (!logs.entries.empty()) {
            const auto count = logs.entries.size();
            // The largest announced total decides, so with entries announcing 3 the third distinct
            // id ends the wait. A total of 0 cannot show completeness and leaves the ending to the
            // quiet rule or the deadline.
            const auto announced = std::ranges::max(logs.entries, {}, &FcLogEntry::num_logs).num_logs;
            if (announced >= 1 && count >= announced) return finish(std::move(logs));
            // Entries are keyed by log id, so a repeated id does not restart the quiet period. If
            // the count reaches 2 of 5 at 1.00 s and stays there, the first poll at or after 1.45
            // s returns those 2.
            if (count != last_count) {
                changed_at = now;
                last_count = count;
            } else if (changed_at && now - *changed_at >= kQuiet) {
                return finish(std::move(logs));
            }
        }
        clock.wait_for(kPoll, std::stop_token{});
    }
}

}  // namespace brix::telemetry
