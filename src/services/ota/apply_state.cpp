/*
 * Reads, checks and replaces the small state records shared by the apply unit and the server. Both
 * readers go through the header's read_state_record, so an unusable file and an absent one look
 * alike to callers: no outcome, or an empty list. remember only changes the list in memory, so its
 * caller has to write it back.
 */
#include "services/ota/apply_state.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "platform/file_write.hpp"
#include "platform/text_file.hpp"

namespace brix::ota {

namespace detail {

std::optional<std::string> read_bounded(const std::filesystem::path& file, std::size_t max_bytes) {
    // One byte past the bound: a file that reaches it is cut and so refused, never half read.
    auto text = read_text_prefix(file, max_bytes + 1);
    if (!text || text->size() > max_bytes) return std::nullopt;
    return text;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& file, const std::string& text) {
    const auto written = platform::write_file(
        file, text, {.mode = 0644, .replace_through = fmt::format(".{}.new", file.filename().string())});
    if (!written) return std::unexpected(fmt::format("write {}: {}", file.string(), written.error().error.message()));
    return {};
}

}  // namespace detail

void RefusedList::remember(RefusedVersion refused) {
    std::erase_if(versions, [&](const RefusedVersion& entry) { return entry.version == refused.version; });
    versions.push_back(std::move(refused));
    // With 21 entries this erases one from the front, so the newest twenty stay.
    if (versions.size() > kMaxVersions) versions.erase(versions.begin(), versions.end() - kMaxVersions);
}

std::optional<ApplyOutcome> read_apply_outcome(const Paths& paths) {
    auto outcome = read_state_record<ApplyOutcome>(paths.ota_apply_state());
    const auto known = {"applied", "refused", "rolled_back"};
    // A result outside these three counts as no outcome, which lets outcome_text treat whatever is
    // neither applied nor refused as a rollback.
    if (!outcome || std::ranges::find(known, outcome->result) == known.end()) return std::nullopt;
    return outcome;
}

std::vector<RefusedVersion> read_refused_versions(const Paths& paths) {
    auto list = read_state_record<RefusedList>(paths.ota_apply_state());
    return list ? std::move(list->versions) : std::vector<RefusedVersion>{};
}

std::optional<RefusedVersion> find_refused(const std::vector<RefusedVersion>& refused, const std::string& version) {
    // Searched from the back, because the list may hold several entries of one version and the
    // last is the newest.
    const auto latest = std::ranges::find(refused | std::views::reverse, version, &RefusedVersion::version);
    if (latest == (refused | std::views::reverse).end()) return std::nullopt;
    return *latest;
}

std::string outcome_text(const ApplyOutcome& outcome) {
    if (outcome.result == "applied") return "applied " + outcome.version;
    if (outcome.result == "refused") return fmt::format("refused {}: {}", outcome.version, outcome.reason);
    return fmt::format("rolled back from {}: {}", outcome.version, outcome.reason);
}

}  // namespace brix::ota
