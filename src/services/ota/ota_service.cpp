#include "services/ota/ota_service.hpp"

#include "clock/periodic.hpp"

namespace brix::ota {

void OtaService::run(const Clock& clock, std::stop_token stop) {
    const auto period = settings_.poll_interval.count() > 0 ? settings_.poll_interval : std::chrono::seconds(3600);
    run_periodically(clock, std::move(stop), {period, period}, [] {});
}

}  // namespace brix::ota
