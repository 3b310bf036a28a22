// What the apply unit leaves for the server in its state directory (/var/lib/zub-ota-apply,
// root's, readable by every user): the outcome of its last run or of a rollback, and the
// versions it refused, which the server never downloads again. The server only reads them; a
// file that is missing, larger than its bound or malformed tells nothing. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "platform/paths.hpp"

namespace brix::ota {

// outcome.json. result: "applied", "refused" or "rolled_back" (version is then the release that
// failed); reason: why ("" when applied); at: RFC 3339 UTC.
struct ApplyOutcome {
    std::string version;
    std::string result;
    std::string reason;
    std::string at;
};
BOOST_DESCRIBE_STRUCT(ApplyOutcome, (), (version, result, reason, at))

// One entry of refused.json: a version the apply unit refused, that failed its self-check, or
// that was rolled back.
struct RefusedVersion {
    std::string version;
    std::string reason;
    std::string at;
};
BOOST_DESCRIBE_STRUCT(RefusedVersion, (), (version, reason, at))

std::optional<ApplyOutcome> read_apply_outcome(const Paths& paths);

// Oldest first, as the unit appends them.
std::vector<RefusedVersion> read_refused_versions(const Paths& paths);

// The refusal of this version, the latest when there are several.
std::optional<RefusedVersion> find_refused(const std::vector<RefusedVersion>& refused, const std::string& version);

// For the operator: "applied {version}", "refused {version}: {reason}" or
// "rolled back from {version}: {reason}".
std::string outcome_text(const ApplyOutcome& outcome);

}  // namespace brix::ota
