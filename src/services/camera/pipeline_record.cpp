/*
 * Keeps a small JSON record of a pipeline process on disk, and ends such a process when it was
 * left running. A pid alone can be reused, so the record pairs it with the start time from /proc,
 * and end_left_process signals only when both still match. The start time saved must therefore
 * come from the same source that live_start_time reads. Loading is strict: a damaged record counts
 * as none.
 */
#include "services/camera/pipeline_record.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <boost/json/serialize.hpp>

#include "json/parse_unique.hpp"
#include "json/sorted_object.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/media/recording.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

constexpr std::size_t kRecordMaxBytes = 8192;
// How long a left pipeline may take to go once it has been killed.
constexpr std::chrono::seconds kKillWait{5};

// Whether the process behind the descriptor ended within the limit.
bool ended_within(int pidfd, std::chrono::milliseconds limit) {
    // A process descriptor becomes readable when its process ends, which also works for a process
    // that is not a child, where waitpid would fail. A timeout or a poll error counts as not
    // ended.
    pollfd waiting{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

std::filesystem::path pipeline_record_file(const Paths& paths) {
    return paths.run_zub() / "camera-pipeline.json";
}

std::filesystem::path recording_record_file(const Paths& paths) {
    return paths.run_zub() / "camera-recording.json";
}

// Failure is only logged, so the caller carries on without a record. The directory error needs no
// handling of its own, since writing the file then fails and is reported.
void save_pipeline_record(const std::filesystem::path& file, const PipelineRecord& record) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // An absent recording_path is written as null because loading refuses a record without that
    // key; a missing stop_reason is accepted.
    const auto object = json::sorted_object({
        {"pid", record.pid},
        {"start_time", record.start_time},
        {"recording_path",
         record.recording_path ? boost::json::value(*record.recording_path) : boost::json::value(nullptr)},
        {"recording_started_at", record.recording_started_at},
        {"stop_reason", record.stop_reason ? boost::json::value(*record.stop_reason) : boost::json::value(nullptr)},
    });
    if (auto written = replace_file(file, boost::json::serialize(object)); !written) {
        camera_log()->warn("camera: cannot keep the pipeline record {}: {}", text::sanitize_for_log(file.string()),
                           written.error().error);
    }
}

std::optional<PipelineRecord> load_pipeline_record(const std::filesystem::path& file) {
    const auto text = read_text_prefix(file, kRecordMaxBytes);
    if (!text) return std::nullopt;
    const auto value = json::parse_unique(*text);
    const auto* object = value ? value->if_object() : nullptr;
    if (object == nullptr) return std::nullopt;
    const auto* pid = object->if_contains("pid");
    const auto* start_time = object->if_contains("start_time");
    const auto* path = object->if_contains("recording_path");
    const auto* started_at = object->if_contains("recording_started_at");
    const auto* stop_reason = object->if_contains("stop_reason");
    // Only a recording whose sidecar is left to finish has no process.
    const bool unfinished = stop_reason != nullptr && stop_reason->is_string();
    // A pid of 0 is accepted only beside a stop_reason string; otherwise it must be at least 1.
    // The start time may be either integer kind, because the parser yields a signed one for a
    // number that fits int64.
    if (pid == nullptr || !pid->is_int64() || pid->as_int64() < (unfinished ? 0 : 1) || start_time == nullptr ||
        !(start_time->is_uint64() || start_time->is_int64()) || started_at == nullptr || !started_at->is_int64() ||
        path == nullptr || !(path->is_null() || path->is_string())) {
        return std::nullopt;
    }
    PipelineRecord record;
    record.pid = static_cast<pid_t>(pid->as_int64());
    record.start_time = start_time->to_number<std::uint64_t>();
    if (path->is_string()) record.recording_path = std::string(path->as_string());
    record.recording_started_at = started_at->as_int64();
    if (unfinished) record.stop_reason = std::string(stop_reason->as_string());
    return record;
}

void remove_pipeline_record(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// The start time in clock ticks since boot, or nothing when the process is gone. A zombie still
// has a stat file but has already ended, so states Z and X count as gone too.
std::optional<std::uint64_t> live_start_time(pid_t pid) {
    const auto stat = read_text_prefix("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    // The name in parentheses may hold blanks and parentheses; the fields follow the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto fields = text::split_white_space(std::string_view(*stat).substr(close + 1));
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    // The split begins at field 3, so field 22 has index 22 - 3 = 19.
    return text::parse_unsigned(fields[19]);
}

// True means the recorded process was found and SIGINT was sent to it; false means it was already
// gone, the pid now belongs to another process, or the signal failed. Blocks for up to the grace
// period, plus kKillWait after a SIGKILL.
bool end_left_process(pid_t pid, std::uint64_t start_time, std::chrono::seconds grace) {
    // Held through a process descriptor, so the signals reach the process that was checked even
    // should its pid be reused meanwhile.
    const platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // errno is tested before live_start_time runs, whose file access could overwrite it. This path
    // does not wait, so the process may still be running on return.
    if (!pidfd && errno != ESRCH && live_start_time(pid) == start_time) {
        // A kernel without process descriptors: the interrupt alone, by pid.
        return ::kill(pid, SIGINT) == 0;
    }
    // The start time is compared after the descriptor is open. Checked earlier, the pid could pass
    // to another process in between, and the descriptor would then hold the wrong one.
    if (!pidfd || live_start_time(pid) != start_time) return false;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGINT, nullptr, 0) != 0) return false;
    if (ended_within(pidfd.get(), grace)) return true;
    camera_log()->warn("camera: left pipeline {} did not exit within {}s of SIGINT \u2014 killed with SIGKILL", pid,
                       grace.count());
    (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    (void)ended_within(pidfd.get(), kKillWait);
    return true;
}

}  // namespace brix::camera
