#include "services/system/admin/speed_transfer.hpp"

#include <cmath>
#include <optional>

#include "json/sorted_object.hpp"
#include "process/exit_text.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

const std::string kUploadScript =
    "head -c " + std::to_string(kUploadBytes) +
    " /dev/zero | curl -s -o /dev/null -w '%{speed_upload}' --max-time 15 -X POST --data-binary @- \"$1\"";

boost::json::value speed_number_json(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

boost::json::object transfer_result(const std::expected<services::ProcessOutput, services::ProcessError>& run) {
    if (!run) {
        const auto error = run.error().code == std::errc::timed_out
                               ? services::timed_out_text("curl", kCurlTimeLimit)
                               : "curl spawn: " + services::process_error_text(run.error());
        return json::sorted_object({{"error", boost::json::value(error)}});
    }
    if (!run->status.success()) {
        const auto reason = text::to_valid_utf8(run->stderr_bytes);
        const auto error =
            "curl exit " + services::exit_status_text(run->status) + ": " + std::string(text::trim(reason));
        return json::sorted_object({{"error", boost::json::value(error)}});
    }
    const auto speed = text::parse_float<double>(text::trim(text::to_valid_utf8(run->stdout_bytes)));
    return json::sorted_object({
        {"bytes_per_sec", speed_number_json(speed)},
        {"mbps", speed_number_json(speed.transform([](double bytes) { return bytes * 8 / 1'000'000; }))},
    });
}

boost::json::object download_speed(const std::string& url) {
    return transfer_result(services::run_with_timeout(
        services::Command{"curl",
                          {"-s", "-o", "/dev/null", "-w", "%{speed_download}", "--max-time", "15", url},
                          std::nullopt,
                          services::Command::Stdin::kNull},
        kCurlTimeLimit));
}

boost::json::object upload_speed(const std::string& url) {
    return transfer_result(services::run_with_timeout(
        services::Command{"sh", {"-c", kUploadScript, "sh", url}, std::nullopt, services::Command::Stdin::kNull},
        kCurlTimeLimit));
}

}  // namespace brix::system
