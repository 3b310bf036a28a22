// The trial of an installed release, decided in one place. A release that `current` names and
// `confirmed` does not (ota_apply/release_tree.hpp) is on trial, and its trial record counts what
// happened to it since: the boots and starts it had, whether it answered a client from outside
// itself, and why its trial failed while it still ran. The database as it was before the trial
// is the server's to keep, beside the database (services/ota/database_copy.hpp): the server
// cannot write this root-owned record, and a rollback finds the copy there.
// Every step of the units (a start, the health window's verdict, a failure systemd reports) is an
// event; `decide` maps the record and the event to what comes next, with no input or output of
// its own, so the callers (the start step, confirm_release, roll_back) only carry it out.
// The record is trial.json in the state directory, in the record set the server shares
// (services/ota/apply_state.hpp), replaced whole and synced. Single thread (the apply program's).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>

#include "ota_apply/apply_setup.hpp"
#include "ota_apply/release_tree.hpp"

namespace brix::ota_apply {

// Boots a release on trial gets to be confirmed in; a reset that the service manager cannot see
// (a brown-out, a kernel panic, a hardware watchdog) is counted as a boot.
inline constexpr int kTrialBoots = 3;

struct TrialRecord {
    static constexpr std::string_view kFile = "trial.json";
    static constexpr std::size_t kMaxBytes = 16 << 10;

    std::string release{};    // the version on trial; "" when none is
    std::string confirmed{};  // the version a rollback returns to
    std::string boot_id{};    // the last boot the release started in
    int boots = 0;            // the boots it started in
    int starts = 0;
    bool served = false;    // a health answer came from outside it
    std::string failure{};  // why its trial failed while it ran; "" until then
    // What a rollback that was cut short said of the database it gave back; "" until then.
    std::string database_return{};

    bool on_trial() const { return !release.empty(); }
};
BOOST_DESCRIBE_STRUCT(TrialRecord, (), (release, confirmed, boot_id, boots, starts, served, failure, database_return))

// systemd's account of a failure: $MONITOR_SERVICE_RESULT, $MONITOR_EXIT_CODE and
// $MONITOR_EXIT_STATUS of the failure handler's environment.
struct ServiceFailure {
    std::string result;       // "exit-code", "signal", "core-dump", "timeout", "watchdog", ...
    std::string exit_code;    // "exited", "killed", "dumped" or ""
    std::string exit_status;  // a number for "exited", else a signal's name without "SIG"

    static ServiceFailure from_env();
};

enum class FailureKind {
    kRelease,  // the release's own: it exits, crashes, never gets ready, stops feeding the watchdog
    kDevice,   // the device's storage failed the start (panic/fatal_error.hpp, kDeviceFaultStatus)
    kNone,     // nothing failed: the start limit was hit by starts that each ended well, or the
               // service was started again before its failure was handled
};

struct FailureCause {
    FailureKind kind;
    // "exit status 1", "signal SIGSEGV", "no readiness within 30 s", "watchdog", ...
    std::string reason;

    // start_timeout: the unit's, named in a timeout's reason.
    static FailureCause of(const ServiceFailure& failure, std::chrono::seconds start_timeout);
};

// The early step of each start of the server, before it runs; boot_id "" when unknown.
struct Started {
    std::string boot_id{};
};
// The end of the health window: whether any answer came, and why the window failed (nothing:
// the release served through it).
struct HealthVerdict {
    bool answered = false;
    std::optional<std::string> failure;
};
// The service failed for good.
struct Failed {
    FailureCause cause;
};
using TrialEvent = std::variant<Started, HealthVerdict, Failed>;

enum class TrialAction {
    kRun,           // let the server (go on and) run
    kConfirm,       // make the release on trial the confirmed one
    kRollBack,      // return to the confirmed release, with the server stopped
    kPauseThenRun,  // a confirmed release failed: wait, then start it again
};

struct TrialDecision {
    TrialAction action;
    TrialRecord record;   // the record from now on
    std::string reason;   // why, for a rollback or a pause
    bool refuse = false;  // a rollback's version is not to be fetched again
};

TrialDecision decide(const TrialRecord& record, const TrialEvent& event);

// The record of the release the tree has on trial: the stored one when it is that release's,
// else a new one; a record with no release when none is on trial.
TrialRecord load_trial(const std::filesystem::path& state_dir, const ReleaseTree& tree);
// The trial is over (confirmed or rolled back): its record goes.
void end_trial(const std::filesystem::path& state_dir);
// A write that fails (a full card) is reported on standard error and changes nothing else.
void save_trial(const std::filesystem::path& state_dir, const TrialRecord& record);

// The kernel's identity of this boot; "" when it cannot be read.
std::string read_boot_id(const ApplySetup& setup);

// After `current` switched: the service manager forgets the earlier release's starts, so the
// start limit counts only the failures of the release that now runs.
void forget_earlier_starts(const ApplySetup& setup);

}  // namespace brix::ota_apply
