// A running pipeline child as the run directory keeps it: its pid, its start time and the
// recording it writes. Two are kept: the live pipeline's and the recording's own. A server
// started after one that died reads them to tell whether such a pipeline still runs (the same
// pid with the same start time, so a reused pid is never taken for it) and to finish the
// recording it was writing. The run directory is not the data file system, so the record is
// kept while that one is full. Plain file work on the calling thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.hpp"

namespace brix::camera {

struct PipelineRecord {
    pid_t pid = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
    std::optional<std::string> recording_path;
    std::int64_t recording_started_at = 0;  // Unix seconds; 0 while none records
    // Set once the recording has ended but its sidecar could not be finished: why it ended.
    std::optional<std::string> stop_reason;
};

// camera-pipeline.json in the run directory: the live pipeline.
std::filesystem::path pipeline_record_file(const Paths& paths);
// camera-recording.json in the run directory: the recording's own pipeline.
std::filesystem::path recording_record_file(const Paths& paths);

// Written through "{}.new" and a rename; a failure only reaches the process log.
void save_pipeline_record(const std::filesystem::path& file, const PipelineRecord& record);
// Nothing when there is no record or it is not one.
std::optional<PipelineRecord> load_pipeline_record(const std::filesystem::path& file);
void remove_pipeline_record(const std::filesystem::path& file);

// The start time of a process that has not ended: nothing for a zombie or an unused pid.
std::optional<std::uint64_t> live_start_time(pid_t pid);

// Ends the process that has the pid and start time, not a child of this one: SIGINT, then
// SIGKILL after the grace. False when no such process runs.
bool end_left_process(pid_t pid, std::uint64_t start_time, std::chrono::seconds grace);

}  // namespace brix::camera
