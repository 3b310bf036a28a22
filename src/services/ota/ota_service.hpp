// The software-update service. One instance for the process, shared by its zub-ota thread and
// the HTTP workers; its settings are fixed at creation, so it needs no lock yet.
#pragma once

#include "services/ota/ota_settings.hpp"

namespace brix {

class Clock;

class OtaService {
public:
    explicit OtaService(ota::OtaSettings settings) : settings_(std::move(settings)) {}

    const ota::OtaSettings& settings() const { return settings_; }

    // Body of the zub-ota thread. This build has no update checker, so the thread only keeps
    // its cadence.
    [[noreturn]] void run(const Clock& clock);

private:
    const ota::OtaSettings settings_;
};

}  // namespace brix
