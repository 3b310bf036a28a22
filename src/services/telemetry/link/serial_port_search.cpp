#include "services/telemetry/link/serial_port_search.hpp"

namespace brix::telemetry {

void SerialPortSearch::take_changes() {
    if (monitor_ && monitor_->take_changes()) changed_ = true;
}

std::vector<SerialCandidate> SerialPortSearch::candidates() {
    if (!system_.ports) return {};
    // The monitor is made before the first listing, so nothing between the two goes unheard.
    if (!listed_at_) monitor_ = system_.ports->monitor();
    take_changes();
    const auto now = clock_.steady_now();
    if (!listed_at_ || changed_ || now - *listed_at_ >= kPortListingLifetime) {
        ports_ = enumerate_ports(*system_.ports);
        listed_at_ = now;
        changed_ = false;
    }
    return serial_candidates(system_.paths, ports_);
}

}  // namespace brix::telemetry
