#include "services/ota/ota_service.hpp"

#include "clock/clock.hpp"

namespace brix {

void OtaService::run(const Clock& clock) {
    for (;;) clock.sleep_for(settings_.poll_interval.count() > 0 ? settings_.poll_interval : std::chrono::seconds(3600));
}

}  // namespace brix
