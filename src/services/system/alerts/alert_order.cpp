/*
 * Reads severity and code straight from the JSON, taking malformed alerts as lowest in rank or
 * without a code instead of failing. Removing repeats depends on build order, so it has to come
 * before the sort.
 */
#include "services/system/alerts/alert_order.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace brix::system {
namespace {

// The view points into the alert and is good only while that alert stays unchanged. A missing or
// non-string member reads as empty text.
std::string_view ordering_text_member(const boost::json::value& alert, std::string_view key) {
    const auto* object = alert.if_object();
    const auto* member = object ? object->if_contains(key) : nullptr;
    const auto* text = member ? member->if_string() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

int severity_rank(const boost::json::value& alert) {
    const auto* object = alert.if_object();
    const auto* member = object ? object->if_contains("severity") : nullptr;
    const auto* severity = member ? member->if_string() : nullptr;
    if (!severity) return 3;
    if (*severity == "critical") return 0;
    if (*severity == "warn") return 1;
    if (*severity == "info") return 2;
    return 3;
}

boost::json::array without_repeated_codes(boost::json::array alerts) {
    boost::json::array kept;
    kept.reserve(alerts.size());
    // The set owns copies of the codes, so it does not depend on alerts that have been moved into
    // the result.
    std::set<std::string, std::less<>> seen;
    for (auto& alert : alerts) {
        const auto code = ordering_text_member(alert, "code");
        // The empty test comes first so that an empty code never enters the set; otherwise the
        // second alert without a code would be dropped as a repeat.
        if (!code.empty() && !seen.emplace(code).second) continue;
        kept.push_back(std::move(alert));
    }
    return kept;
}

void order_alerts(boost::json::array& alerts) {
    // For example, warn "b", critical "z", warn "a" becomes critical "z", warn "a", warn "b".
    std::ranges::stable_sort(alerts, [](const boost::json::value& a, const boost::json::value& b) {
        const int rank_a = severity_rank(a);
        const int rank_b = severity_rank(b);
        if (rank_a != rank_b) return rank_a < rank_b;
        return ordering_text_member(a, "code") < ordering_text_member(b, "code");
    });
}

}  // namespace brix::system
