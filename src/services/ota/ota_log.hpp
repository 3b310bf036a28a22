// The process-log target of the update service.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace brix::ota {

inline constexpr std::string_view kOtaLogTarget = "brix_server::services::ota";

const std::shared_ptr<spdlog::logger>& ota_log();

}  // namespace brix::ota
