/*
 * Turns one finished curl run into the JSON the speed test reports. Both directions share
 * transfer_result, so download and upload have the same shape and the same error texts.
 */
#include "services/system/admin/speed_transfer.hpp"

#include <cmath>
#include <optional>

#include "json/sorted_object.hpp"
#include "process/exit_text.hpp"
#include "programs/curl.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

// JSON has no notation for infinity or NaN, so these become null just like a missing number.
boost::json::value speed_number_json(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

boost::json::object transfer_result(const programs::ProgramRun& run) {
    if (!run) {
        // A run without an exit status either hit the time limit or never started properly; the
        // two get different texts, since the first points to the network and the second to the
        // host.
        const auto error = run.error().code == std::errc::timed_out
                               ? programs::Curl(kCurlTimeLimit).timed_out_text()
                               : "curl spawn: " + services::process_error_text(run.error());
        return json::sorted_object({{"error", boost::json::value(error)}});
    }
    if (!run->status.success()) {
        const auto reason = text::to_valid_utf8(run->stderr_bytes);
        const auto error =
            "curl exit " + services::exit_status_text(run->status) + ": " + std::string(text::trim(reason));
        return json::sorted_object({{"error", boost::json::value(error)}});
    }
    // Output that is not a number leaves the optional empty, and transform keeps it empty, so both
    // fields are null. A speed of 1250000 bytes per second gives 1250000 * 8 / 1000000 = 10 mbps.
    const auto speed = text::parse_float<double>(text::trim(text::to_valid_utf8(run->stdout_bytes)));
    return json::sorted_object({
        {"bytes_per_sec", speed_number_json(speed)},
        {"mbps", speed_number_json(speed.transform([](double bytes) { return bytes * 8 / 1'000'000; }))},
    });
}

boost::json::object download_speed(const std::string& url) {
    return transfer_result(programs::Curl(kCurlTimeLimit).download_speed(url));
}

boost::json::object upload_speed(const std::string& url) {
    return transfer_result(programs::Curl(kCurlTimeLimit).upload_speed(url, kUploadBytes));
}

}  // namespace brix::system
