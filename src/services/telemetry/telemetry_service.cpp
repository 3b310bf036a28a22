#include "services/telemetry/telemetry_service.hpp"

#include "logger/process_log.hpp"

namespace brix::telemetry {

std::expected<void, std::string> TelemetryService::start(const TelemetryConfig& config,
                                                          std::vector<TelemetryEndpoint> endpoints) {
    stop();
    auto transport = MavlinkTransport::from_config(config);
    if (!transport) return std::unexpected(transport.error());
    log::target("brix_server::services::telemetry")->info("{}", transport->describe());
    std::lock_guard lock(mutex_);
    running_ = Running{std::move(*transport), std::move(endpoints)};
    return {};
}

std::expected<void, std::string> TelemetryService::stop() {
    std::lock_guard lock(mutex_);
    running_.reset();
    return {};
}

bool TelemetryService::running() const {
    std::lock_guard lock(mutex_);
    return running_.has_value();
}

}  // namespace brix::telemetry
