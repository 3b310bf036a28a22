#include "services/system/load_history.hpp"

#include "clock/periodic.hpp"

namespace brix::system {

void LoadHistory::add(LoadSample sample) {
    std::lock_guard lock(mutex_);
    while (samples_.size() >= kCapacity) samples_.pop_front();
    samples_.push_back(sample);
}

std::vector<LoadSample> LoadHistory::snapshot() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

void LoadHistory::run_sampler(const Clock& clock, std::stop_token stop) {
    run_periodically(clock, std::move(stop), {std::chrono::milliseconds(200), std::chrono::seconds(3)}, [] {});
}

}  // namespace brix::system
