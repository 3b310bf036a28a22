// The last database schema a release knows, kept as `schema` beside the release's `version`: a
// rollback compares it with the database's to decide whether the copy a trial kept goes back.
// The apply writes it from the release's own self-check; the factory release and releases built
// before their self-check named a schema have none. Single thread (the apply program's).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brix::ota_apply {

// releases/<version>/schema := the number, replaced whole and synced.
std::expected<void, std::string> record_release_schema(const std::filesystem::path& release, int schema);

// The release's `schema`; nothing when it has none or it is not a number.
std::optional<int> release_schema(const std::filesystem::path& release);

}  // namespace brix::ota_apply
