/*
 * Stores an outcome for the server and, when asked, adds its version to the refused list. The
 * reason is shortened once, before either write, so both records carry the same text.
 */
#include "ota_apply/outcome_record.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace brix::ota_apply {
namespace {

void report(const std::expected<void, std::string>& written) {
    if (!written) fmt::print(stderr, "zub-ota-apply: {}\n", written.error());
}

}  // namespace

void record_outcome(const std::filesystem::path& state_dir, const ota::ApplyOutcome& told, bool remember) {
    auto outcome = told;
    // The cut falls between characters, so the text stays valid UTF-8; the marker is added after
    // it and comes on top of the bound.
    if (outcome.reason.size() > ota::RefusedList::kMaxReasonBytes)
        outcome.reason =
            std::string(text::truncate_on_char_boundary(outcome.reason, ota::RefusedList::kMaxReasonBytes)) +
            std::string(text::kTruncatedMarker);
    report(ota::write_state_record(state_dir, outcome));
    if (!remember) return;
    // When no list can be read, a new one is started.
    auto list = ota::read_state_record<ota::RefusedList>(state_dir).value_or(ota::RefusedList{});
    list.remember({.version = outcome.version, .reason = outcome.reason, .at = outcome.at});
    report(ota::write_state_record(state_dir, list));
}

}  // namespace brix::ota_apply
