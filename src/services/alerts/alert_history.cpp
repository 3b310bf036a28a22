#include "services/alerts/alert_history.hpp"

namespace brix::alerts {

// A deque has no reserve; the map's buckets are sized for the history's capacity instead.
AlertHistory::AlertHistory() { active_.reserve(kHistoryCapacity); }

}  // namespace brix::alerts
