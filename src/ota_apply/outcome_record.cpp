#include "ota_apply/outcome_record.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace brix::ota_apply {
namespace {

constexpr std::size_t kMaxRefused = 20;
// A reason says why in a line or a few; the rest of a longer one is the journal's. Twenty of
// them stay well within refused.json's bound.
constexpr std::size_t kMaxReasonBytes = 2048;

void report(const std::expected<void, std::string>& written) {
    if (!written) fmt::print(stderr, "zub-ota-apply: {}\n", written.error());
}

}  // namespace

void record_outcome(const std::filesystem::path& state_dir, const ota::ApplyOutcome& told, bool remember) {
    auto outcome = told;
    if (outcome.reason.size() > kMaxReasonBytes)
        outcome.reason = std::string(text::truncate_on_char_boundary(outcome.reason, kMaxReasonBytes)) +
                         std::string(text::kTruncatedMarker);
    report(ota::write_state_record(state_dir, outcome));
    if (!remember) return;
    auto list = ota::read_state_record<ota::RefusedList>(state_dir).value_or(ota::RefusedList{});
    auto& versions = list.versions;
    std::erase_if(versions, [&](const ota::RefusedVersion& entry) { return entry.version == outcome.version; });
    versions.push_back({.version = outcome.version, .reason = outcome.reason, .at = outcome.at});
    if (versions.size() > kMaxRefused) versions.erase(versions.begin(), versions.end() - kMaxRefused);
    report(ota::write_state_record(state_dir, list));
}

}  // namespace brix::ota_apply
