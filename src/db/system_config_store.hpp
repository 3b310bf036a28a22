// The first-run settings of the one-row system_config table, and the two camera and telemetry
// types the simulation-mode report reads.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"

namespace brix::db {

// Whether first-run set-up has been completed; false when the row is missing or unreadable.
bool onboarding_complete(Database& database);

// Whether the vantor features were turned off in the database.
bool vantor_disabled(Database& database);

struct SimModeSources {
    std::optional<std::string> connection_type;  // of the telemetry configuration
    std::optional<std::string> camera_type;      // of the camera configuration
};
SimModeSources sim_mode_sources(Database& database);

enum class OnboardingWriteStep { kBegin, kUpdate, kCommit };
struct OnboardingWriteError {
    OnboardingWriteStep step;
    std::string cause;
};

// Sets the completion flag in one immediate transaction on the caller's locked connection,
// creating the row only when it is missing, so a failed statement never replaces a row and
// resets its other columns. A failure rolls back.
std::expected<void, OnboardingWriteError> mark_onboarding_complete(SQLite::Database& db);

}  // namespace brix::db
