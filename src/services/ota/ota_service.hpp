// The software-update service. One instance for the process, shared by its zub-ota thread and
// the HTTP workers; its settings are fixed at creation, so it needs no lock yet.
#pragma once

#include <stop_token>

#include "services/ota/ota_settings.hpp"

namespace brix {
class Clock;
}

namespace brix::ota {

class OtaService {
public:
    explicit OtaService(ota::OtaSettings settings) : settings_(std::move(settings)) {}

    const ota::OtaSettings& settings() const { return settings_; }

    // Body of the zub-ota thread, until the stop is requested. This build has no update checker,
    // so the thread only keeps its cadence.
    void run(const Clock& clock, std::stop_token stop);

private:
    const ota::OtaSettings settings_;
};

}  // namespace brix::ota
