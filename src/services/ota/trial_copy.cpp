#include "services/ota/trial_copy.hpp"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "clock/rfc3339.hpp"
#include "db/read_connections.hpp"
#include "db/schema_version.hpp"
#include "device/space_floors.hpp"
#include "ota_apply/release_tree.hpp"
#include "platform/file_write.hpp"
#include "programs/df.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "services/ota/database_copy.hpp"
#include "services/ota/free_space.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;
using ota_apply::ReleaseTree;

// About a megabyte a step (4 KiB pages): a sign of progress many times a second on a slow card.
constexpr int kCopyPagesPerStep = 256;

std::uint64_t file_bytes(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The schema the database records; a file that records none (older than the runner's table) is
// at 0, and one that cannot be read is left to the database's own open to report.
std::optional<int> database_schema(const fs::path& db_path) {
    try {
        auto db = db::open_read_only(db_path);
        return db::applied_schema(db).value_or(0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The start time-out moved on at most once a second, however fast the copy steps.
class StartExtension {
public:
    explicit StartExtension(const TrialStart& start) : start_(start) {}

    void operator()() {
        const auto now = start_.clock.steady_now();
        if (sent_ && now - *sent_ < std::chrono::seconds(1)) return;
        sent_ = now;
        (void)start_.notify.extend_start(kCopyStepTime);
    }

private:
    const TrialStart& start_;
    std::optional<Clock::Steady> sent_;
};

std::expected<std::string, std::string> take_copy(const TrialStart& start, const DatabaseCopyPlace& place,
                                                  const std::string& release, int schema) {
    const auto step = [&](std::string_view name) {
        if (start.before_step) start.before_step(name);
    };
    if (auto room = room_for_copy(start.db_path); !room) return std::unexpected(room.error());
    if (auto dropped = drop_database_copy(place); !dropped) return std::unexpected(dropped.error());
    step("cleared");
    StartExtension extend(start);
    extend();
    const auto began = start.clock.steady_now();
    const auto taken_at = format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(start.clock.system_now()));
    const auto copied = sqlite_backup::create_backup_as(
        start.db_path, place.dir, {.file_name = place.copy.filename().string(), .temp_name = "database.db.tmp"},
        start.clock,
        // Nothing else has the file open yet: no pause for writers between the steps.
        {.pages_per_step = kCopyPagesPerStep, .pause = std::chrono::milliseconds(0), .after_step = [&] {
             step("copying");
             extend();
         }});
    if (!copied) return std::unexpected("copy of the database: " + copied.error());
    if (auto synced = platform::sync_directory(place.dir); !synced)
        return std::unexpected(fmt::format("sync {}: {}", place.dir.string(), synced.error().message()));
    step("copied");
    if (auto recorded = write_database_copy_record(place, {.release = release, .schema = schema, .taken_at = taken_at});
        !recorded)
        return std::unexpected(recorded.error());
    step("recorded");
    const std::chrono::duration<double> took = start.clock.steady_now() - began;
    return fmt::format(
        "ota: kept a copy of the database at schema {} before the trial of {} migrates it to {} "
        "({} bytes in {:.1f} s)",
        schema, release, start.known_schema, copied->size_bytes, took.count());
}

}  // namespace

std::expected<void, std::string> room_for_copy(const fs::path& db_path) {
    const auto need = file_bytes(db_path) + file_bytes(db_path.string() + "-wal");
    const auto available = available_bytes(db_path.parent_path(), programs::Df::kLimit);
    if (!available || device::leaves_floor(device::SpaceWriter::kTrialDatabaseCopy, *available, need)) return {};
    return std::unexpected(
        fmt::format("no room for a copy of the database: it needs {} bytes beside the {} the server keeps free, "
                    "and {} are free",
                    need, device::space_floor(device::SpaceWriter::kTrialDatabaseCopy), *available));
}

std::expected<std::string, std::string> keep_trial_copy(const TrialStart& start) {
    const DatabaseCopyPlace place(start.db_path);
    const ReleaseTree tree(start.release_state);
    if (!tree.on_trial()) {
        std::error_code ec;
        if (!fs::exists(place.dir, ec) || fs::is_empty(place.dir, ec)) return "";
        // Left by a trial that ended under a root program that did not drop it.
        if (auto dropped = drop_database_copy(place); !dropped)
            return fmt::format("ota: could not drop the database copy of an ended trial: {}", dropped.error());
        return "ota: dropped the database copy of an ended trial";
    }
    std::error_code ec;
    if (!fs::is_regular_file(start.db_path, ec)) return "";
    const auto schema = database_schema(start.db_path);
    if (!schema || *schema >= start.known_schema) return "";
    const auto release = ReleaseTree::version_of(*tree.current());
    // A restart within the trial: the copy from before its first migration is the one to keep.
    if (const auto kept = read_database_copy(place); kept && kept->release == release) return "";
    return take_copy(start, place, release, *schema);
}

}  // namespace brix::ota
