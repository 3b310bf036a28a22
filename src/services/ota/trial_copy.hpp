// What a release on trial does at start before it opens the database: when its migrations go
// beyond the database's schema, it keeps a copy of the database first (ota/database_copy.hpp),
// so that a rollback to the confirmed release can give that release the database it knew. The
// copy is taken once per trial, with SQLite's online backup, before anything else has the file
// open; a start that finds the copy of its own trial already there (a restart after a crash)
// keeps it. While it copies the start tells the service manager that it is busy
// (EXTEND_TIMEOUT_USEC), so a large database on a slow card does not run out the start time-out.
// A release that is not on trial drops a copy left over. Runs once, on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "platform/systemd_notify.hpp"

namespace brix::ota {

// How long each sign of progress lets the start go on.
inline constexpr std::chrono::seconds kCopyStepTime{60};
inline constexpr std::chrono::minutes kMigrationTime{5};

struct TrialStart {
    std::filesystem::path db_path;
    std::filesystem::path release_state;  // where the release tree's links are
    int known_schema = 0;                 // the last migration this build applies
    const platform::SystemdNotify& notify;
    const Clock& clock;
    // A test's fault, run between the steps ("cleared", "copied", "recorded") and after each step
    // of the copy ("copying"); an exception from it stops the start there, as a power cut would.
    std::function<void(std::string_view step)> before_step{};
};

// What was done, for the log ("" when nothing was to do), or why the trial cannot go on (no room
// for the copy, or the copy failed): the device's fault, with the database untouched.
std::expected<std::string, std::string> keep_trial_copy(const TrialStart& start);

// Whether the database's file system has room for a copy of it (the database and its WAL) beyond
// the reserve the server keeps for itself. When the free space cannot be found out the copy is
// tried. Error: "no room for a copy of the database: ...".
std::expected<void, std::string> room_for_copy(const std::filesystem::path& db_path);

}  // namespace brix::ota
