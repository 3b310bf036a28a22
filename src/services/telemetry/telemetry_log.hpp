// The process-log target of the telemetry service, shared by its link, endpoints and views.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace brix::telemetry {

const std::shared_ptr<spdlog::logger>& telemetry_log();

}  // namespace brix::telemetry
