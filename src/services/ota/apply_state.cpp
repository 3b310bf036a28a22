#include "services/ota/apply_state.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "json/record_reader.hpp"
#include "platform/text_file.hpp"

namespace brix::ota {
namespace {

// Far above what the unit writes (an outcome, twenty refusals with their reasons).
constexpr std::size_t kMaxOutcomeBytes = 16 << 10;
constexpr std::size_t kMaxRefusedBytes = 256 << 10;

struct RefusedList {
    std::vector<RefusedVersion> versions;
};
BOOST_DESCRIBE_STRUCT(RefusedList, (), (versions))

template <class Record>
std::optional<Record> read_state_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // One byte past the bound: a file that reaches it is cut and so refused, never half read.
    const auto text = read_text_prefix(file, max_bytes + 1);
    if (!text || text->size() > max_bytes) return std::nullopt;
    auto record = json::read_record<Record>(*text, json::UnknownMembers::kIgnore);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace

std::optional<ApplyOutcome> read_apply_outcome(const Paths& paths) {
    auto outcome = read_state_file<ApplyOutcome>(paths.ota_apply_state() / "outcome.json", kMaxOutcomeBytes);
    const auto known = {"applied", "refused", "rolled_back"};
    if (!outcome || std::ranges::find(known, outcome->result) == known.end()) return std::nullopt;
    return outcome;
}

std::vector<RefusedVersion> read_refused_versions(const Paths& paths) {
    auto list = read_state_file<RefusedList>(paths.ota_apply_state() / "refused.json", kMaxRefusedBytes);
    return list ? std::move(list->versions) : std::vector<RefusedVersion>{};
}

std::optional<RefusedVersion> find_refused(const std::vector<RefusedVersion>& refused, const std::string& version) {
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
