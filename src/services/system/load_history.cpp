#include "services/system/load_history.hpp"

#include "clock/clock.hpp"

namespace brix {

void LoadHistory::add(LoadSample sample) {
    std::lock_guard lock(mutex_);
    while (samples_.size() >= kCapacity) samples_.pop_front();
    samples_.push_back(sample);
}

std::vector<LoadSample> LoadHistory::snapshot() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

void LoadHistory::run_sampler(const Clock& clock) {
    clock.sleep_for(std::chrono::milliseconds(200));
    for (;;) clock.sleep_for(std::chrono::seconds(3));
}

}  // namespace brix
