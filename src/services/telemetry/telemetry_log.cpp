/*
 * Fetches the telemetry logger on the first call and returns that same one afterwards.
 */
#include "services/telemetry/telemetry_log.hpp"

#include "logger/process_log.hpp"

namespace brix::telemetry {

const std::shared_ptr<spdlog::logger>& telemetry_log() {
    static const auto log = log::target("brix_server::services::telemetry");
    return log;
}

}  // namespace brix::telemetry
