/*
 * Fetches the update service's logger on first use and keeps it.
 */
#include "services/ota/ota_log.hpp"

#include "logger/process_log.hpp"

namespace brix::ota {

const std::shared_ptr<spdlog::logger>& ota_log() {
    static const auto log = log::target(kOtaLogTarget);
    return log;
}

}  // namespace brix::ota
