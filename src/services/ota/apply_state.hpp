// What the apply unit leaves for the server in its state directory (/var/lib/zub-ota-apply,
// root's, readable by every user): the outcome of its last run or of a rollback, the versions it
// refused, which the server never downloads again, and its own record of a release's trial. Each
// file holds one described record, has one bound and is read and written here only, by both
// programs: the root program replaces a file whole through a temporary name, synced, mode 0644,
// and never writes one past its bound; a file that is missing, larger than its bound or malformed
// tells nothing. Stateless; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "json/record_reader.hpp"
#include "platform/paths.hpp"

namespace brix::ota {

// outcome.json. result: "applied", "refused" or "rolled_back" (version is then the release that
// failed); reason: why ("" when applied); at: RFC 3339 UTC.
struct ApplyOutcome {
    static constexpr std::string_view kFile = "outcome.json";
    static constexpr std::size_t kMaxBytes = 16 << 10;

    std::string version;
    std::string result;
    std::string reason;
    std::string at;
};
BOOST_DESCRIBE_STRUCT(ApplyOutcome, (), (version, result, reason, at))

// One entry of refused.json: a version that is the release's own fault (it does not verify, is
// not for this device, holds what may not be installed, failed its self-check or its trial).
struct RefusedVersion {
    std::string version;
    std::string reason;
    std::string at;
};
BOOST_DESCRIBE_STRUCT(RefusedVersion, (), (version, reason, at))

// refused.json, oldest first.
struct RefusedList {
    static constexpr std::string_view kFile = "refused.json";
    static constexpr std::size_t kMaxBytes = 256 << 10;
    static constexpr std::size_t kMaxVersions = 20;
    // A reason says why in a line or a few; the rest of a longer one is the journal's. Twenty of
    // them stay well within the file's bound.
    static constexpr std::size_t kMaxReasonBytes = 2048;

    std::vector<RefusedVersion> versions;

    // The refusal as the newest, in place of an earlier one of its version; the oldest beyond
    // kMaxVersions go. Its reason is cut to kMaxReasonBytes by the caller.
    void remember(RefusedVersion refused);
};
BOOST_DESCRIBE_STRUCT(RefusedList, (), (versions))

namespace detail {
std::optional<std::string> read_bounded(const std::filesystem::path& file, std::size_t max_bytes);
std::expected<void, std::string> replace_file(const std::filesystem::path& file, const std::string& text);
}  // namespace detail

// The record in its file of the state directory; nothing when it tells nothing.
template <class Record>
std::optional<Record> read_state_record(const std::filesystem::path& state_dir) {
    const auto text = detail::read_bounded(state_dir / Record::kFile, Record::kMaxBytes);
    if (!text) return std::nullopt;
    auto record = json::read_record<Record>(*text, json::UnknownMembers::kIgnore);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// The record's file replaced whole; a record past the file's bound is not written.
template <class Record>
std::expected<void, std::string> write_state_record(const std::filesystem::path& state_dir, const Record& record) {
    const auto file = state_dir / Record::kFile;
    auto text = boost::json::serialize(boost::json::value_from(record)) + "\n";
    if (text.size() > Record::kMaxBytes)
        return std::unexpected("write " + file.string() + ": the record is larger than " +
                               std::to_string(Record::kMaxBytes) + " bytes");
    return detail::replace_file(file, text);
}

std::optional<ApplyOutcome> read_apply_outcome(const Paths& paths);

// Oldest first, as the unit appends them.
std::vector<RefusedVersion> read_refused_versions(const Paths& paths);

// The refusal of this version, the latest when there are several.
std::optional<RefusedVersion> find_refused(const std::vector<RefusedVersion>& refused, const std::string& version);

// For the operator: "applied {version}", "refused {version}: {reason}" or
// "rolled back from {version}: {reason}".
std::string outcome_text(const ApplyOutcome& outcome);

}  // namespace brix::ota
