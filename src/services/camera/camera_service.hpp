// The camera: the gst-launch-1.0 process that runs the live pipeline built from a CameraConfig,
// the recording's own gst-launch-1.0 process beside it, the recording state, the
// on-screen-display settings and the counters the status routes read.
//
// One instance for the process, shared by the HTTP workers, the camera threads, start-up and
// shutdown; every method may be called from any thread. Locks, in this order when more than one
// is held: lifecycle_ (serialises start, stop, restart and the recording sequences; a start's
// caller holds it), then child_mutex_ (the live child), then recorder_mutex_ (the recording's
// child), then recording_path_mutex_. config_mutex_, unfinished_mutex_ and osd_mutex_ are taken
// alone. Flags, times and counters are atomics read without a lock.
//
// The live pipeline always sends its encoded stream to a loopback port, the recording feed; a
// recording is a second pipeline that writes that feed into its file. So a recording's start,
// stop, floor stop or failure never restarts the live outputs. Where the live pipeline is
// restarted, its RTP wire goes on as the same stream (RtpContinuity).
//
//   idle ──start──► running ──stop──► idle
//          running ──start/restart: old child stopped first──► running
//          running ──the child exits by itself, found by is_running──► idle
//          running ──start_recording: the recording's child started──► recording
//          recording ──stop_recording: the recording's child ended, sidecar completed──► running
//          recording ──under 100 MiB free: ended as a stop ends it (stop_reason "disk_full")──► running
//          recording ──the recording's child found gone: sidecar completed (stop_reason
//                      "disk_write_failed" when its file met a full disk, else "pipeline_exit")──► running
//          recording ──shutdown: both children ended, sidecar completed (stop_reason "shutdown")──► idle
//          recording ──the live child found gone: recording ended (stop_reason "pipeline_exit")──► idle
//          recording ──stop, restart, a configuration change: both children ended, sidecar completed
//                      (stop_reason the caller's)──► idle / running
//
// A sidecar that cannot be written when its recording ends (a full disk) is finished by the
// free-space watch once there is room, or by the next server's start.
//
// The children are started from the service's own spawner thread with a parent-death signal
// (they die with the server) and are kept in the run directory's pipeline records, so a server
// started after one that died ends a pipeline still left (stop_reason "server_restart"). The
// free-space watch holds lifecycle_ while it reads the space, as a recording start does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "device/disk_usage.hpp"
#include "platform/paths.hpp"
#include "process/child_process.hpp"
#include "process/spawn_thread.hpp"
#include "services/camera/camera_config.hpp"
#include "services/camera/media/media_store.hpp"
#include "services/camera/media/recording.hpp"
#include "services/camera/pipeline/pipeline_site.hpp"
#include "services/camera/rtp_continuity.hpp"
#include "services/camera/source/element_cache.hpp"
#include "services/camera/source/encoder_probe.hpp"
#include "services/camera/source/gst_registry.hpp"
#include "services/camera/webrtc/preview_registry.hpp"
#include "services/camera/webrtc/rtp_mirror.hpp"
#include "services/camera/webrtc/rtp_mirror_counters.hpp"

namespace brix {
class Clock;
}
namespace brix::app_log {
class AppLogger;
}

namespace brix::camera {

using LifecycleLock = std::unique_lock<std::mutex>;
using CameraResult = std::expected<void, std::string>;
// The size and free space of the file system that holds a directory.
using DiskUsageReader = std::function<std::expected<device::DiskUsage, std::string>(const std::filesystem::path&)>;

// How often a recording's free space is looked at.
inline constexpr std::chrono::seconds kRecordingSpacePeriod{2};

class CameraService {
public:
    // The HLS, recordings and snapshots directories are the device's fixed ones under paths.
    CameraService(const Clock& clock, Paths paths, const EncoderProbe& encoders = EncoderProbe::for_process());
    // Stops a pipeline still running.
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Held by the caller of start() around its running check and the start.
    LifecycleLock lock_lifecycle() { return LifecycleLock(lifecycle_); }

    // Checks the configuration, that its source is present, builds (or takes the custom)
    // pipeline text, stops a pipeline still running, clears stale HLS files and runs the new
    // one. A child that ends during its first moments fails the start with its last words.
    // A generated pipeline's RTP stream goes on from where the last one ended (its
    // synchronisation source, sequence numbers and time stamps), read as the text is built:
    // restart() and a configuration change end the running pipeline before.
    CameraResult start(const LifecycleLock& held, const CameraConfig& config);
    // Stops whatever runs, then starts the configuration. A recording in progress is finished as
    // a recording stop finishes it (end-of-stream, then the sidecar's stop keys) with the reason.
    CameraResult restart(const CameraConfig& config, std::string_view stop_reason);
    // Stops the pipeline, finishing a recording in progress as restart() does; success also when
    // nothing runs.
    CameraResult stop(std::string_view stop_reason);
    // Stops the pipeline at the end of the process: stop(), with stop_reason "shutdown".
    CameraResult shutdown();
    // Whether the pipeline runs; a child found to have exited is dropped with the recording
    // state, and logged once; the sidecar of the recording it ended gets stop_reason
    // "pipeline_exit".
    bool is_running();
    // At start-up, before anything starts: a pipeline that an earlier run left running is ended
    // (SIGINT) and the sidecar of the recording it wrote finished with stop_reason
    // "server_restart"; one that had already gone gets "pipeline_exit".
    void end_left_pipeline();
    // Whether the running pipeline would change under the configuration (true with none active).
    bool config_needs_restart(const CameraConfig& config) const;
    // "h264" or "h265" from the configuration of the last successful start.
    std::string active_encoder_codec() const;
    // A copy of the configuration of the last successful start; nothing before the first.
    std::optional<CameraConfig> active_config() const;

    // Checks that a recording can be made (pipeline running, none in progress, the directory
    // writable with 100 MiB free), starts the recording's own pipeline on the recording feed and
    // writes the sidecar: the new file's name. The live pipeline is left as it runs.
    std::expected<std::string, std::string> start_recording(const CameraConfig& config);
    // Ends the recording's child (end-of-stream finishes the file) and completes the sidecar:
    // the stopped file's name, nothing when no recording was in progress.
    std::optional<std::string> stop_recording();
    // One pass of the recording's watch: a recording whose child has ended by itself is finished
    // (a file cut by a full disk raises the interruption); a recording whose directory has less
    // than the start's floor left is stopped as stop_recording stops it (stop_reason
    // "disk_full"), with a warning in both logs; a sidecar left unfinished is tried again. The
    // live pipeline runs on throughout. A reading that fails leaves the recording alone.
    void watch_recording_space(app_log::AppLogger& app_log, const DiskUsageReader& usage);
    // What restart_keeping_recording did with the recording in progress: the file it finished
    // and the one that continues it, or why none could start.
    struct RecordingHandover {
        std::optional<std::string> finished;
        std::expected<std::string, std::string> continued;
    };
    // As restart() after a configuration change, but a recording in progress goes on: its file is
    // ended (end-of-stream, sidecar completed, stop_reason "config_change") and a new one begun
    // under the configuration. Nothing when none was in
    // progress; an error when the pipeline does not run afterwards.
    std::expected<std::optional<RecordingHandover>, std::string> restart_keeping_recording(const CameraConfig& config);
    // The file name of the recording being written, if any.
    std::optional<std::string> current_recording_filename() const;
    ActiveRecording active_recording() const;
    const MediaStore& media() const { return media_; }
    // The plug-in registry every GStreamer child of the camera runs with.
    const GstRegistry& gst_registry() const { return gst_; }

    // What the pipeline text reads of this service and the device, the numbering the next RTP
    // stream would take included.
    PipelineSite pipeline_site(const CameraConfig& config);
    // Which encoders this device's GStreamer offers.
    const EncoderProbe& encoders() const { return encoders_; }

    bool osd_enabled() const { return osd_enabled_.load(); }
    void set_osd_enabled(bool on) { osd_enabled_.store(on); }
    void set_osd_callsign(std::string text);
    void set_osd_font_size(std::string text);
    void set_osd_custom_text(std::string text);

    struct OsdTexts {
        std::string callsign;
        std::string font_size;
        std::string custom_text;
    };
    OsdTexts osd_texts() const;

    const std::string& hls_dir() const { return hls_dir_; }
    bool recording() const { return recording_.load(); }
    // Unix seconds of the running recording's start, 0 for none. Starts are kept on the steady
    // clock and shown as the present wall clock places them, so the time since a start stays
    // true when the wall clock steps.
    std::int64_t recording_started_at() const { return unix_time_of(recording_started_steady_.load()); }
    std::optional<std::string> recording_path() const;
    // Unix seconds of the last successful start; kept across a stop.
    std::int64_t started_at() const { return unix_time_of(started_steady_.load()); }
    // Unix seconds of the last recording the free-space watch stopped; 0 for none, and 0 again
    // once a later recording was cut short.
    std::int64_t disk_full_stop_at() const { return disk_full_stop_at_.load(); }
    // Unix seconds of the last recording whose child ended by itself (its file cut short); 0 for
    // none.
    std::int64_t recording_interrupted_at() const { return recording_interrupted_at_.load(); }
    std::uint16_t rtp_port() const { return rtp_port_; }
    const webrtc::RtpMirrorCounters& mirror_counters() const { return rtp_mirror_.counters(); }
    // The loopback RTP mirror of the browser preview and its live sessions.
    webrtc::RtpMirror& rtp_mirror() { return rtp_mirror_; }
    const webrtc::RtpMirror& rtp_mirror() const { return rtp_mirror_; }
    webrtc::PreviewRegistry& previews() { return previews_; }

    // Asks the encoder for a key frame now. A gst-launch-1.0 child takes no such request, so
    // this always fails with the reason.
    CameraResult force_keyframe() const;

    // The supervisor's restart counter and time; only an operator's reset writes them here.
    std::uint32_t restart_count() const { return restart_count_.load(); }
    std::uint64_t last_restart_at() const { return last_restart_at_.load(); }
    void reset_restart_count();

    // Gauges of an in-process pipeline; a gst-launch-1.0 child reports none, so they read 0.
    struct Gauges {
        std::uint32_t wire_kbps = 0;
        std::uint32_t encoder_fps_centi = 0;
        std::uint32_t osd_fps_centi = 0;
        std::uint32_t preview_fps_centi = 0;
        std::uint32_t periodic_snapshots_this_recording = 0;
        std::uint64_t preview_lag_events = 0;
        std::uint64_t preview_lag_frames = 0;
    };
    Gauges gauges() const { return {}; }

private:
    // A gst-launch-1.0 child running the text, confined to write only into the directories.
    std::expected<std::unique_ptr<process::ChildProcess>, services::ProcessError> spawn_pipeline(
        std::string_view text, std::string_view thread_name, std::vector<std::filesystem::path> writable_dirs,
        const CameraConfig& config);
    // The child out of child_, stopped; nothing when none ran.
    void stop_current(std::string_view log_line);
    void clear_recording_state();
    // The steady clock's present, as recording_started_steady_ and started_steady_ keep it.
    std::int64_t steady_stamp() const;
    // Unix seconds of such a stamp; 0 for none.
    std::int64_t unix_time_of(std::int64_t steady_stamp) const;
    // Keeps the running live child in its pipeline record.
    void keep_pipeline_record();
    // Keeps the recording's child (or the recording whose sidecar is unfinished) in its record.
    void keep_recording_record();
    // The recording ended: its child taken out of recorder_ and finished as finish_recording
    // does. The file name, when one was in progress and its name is text.
    std::optional<std::string> end_recording(std::string_view stop_reason);
    // The recording of the child ends: the child stopped when it still runs, the sidecar
    // completed with the reason (or kept to finish later; the disk's reason, with the
    // interruption noted, when the file met a full disk), the recording state cleared.
    std::optional<std::string> finish_recording(std::unique_ptr<process::ChildProcess> recorder,
                                                std::string_view stop_reason);
    // A recording whose child has ended by itself is finished, its interruption noted. Whether
    // one was found.
    bool reap_recorder();
    // A clip the disk cut short (the reason says so) is written again whole where there is room.
    void repair_if_cut(const std::string& path, std::string_view stop_reason) const;
    // Completes the sidecar, or keeps it to be finished later when it cannot be written.
    void finish_sidecar(const std::string& path, std::int64_t started_at, std::string_view stop_reason);
    // Tries again the sidecar that could not be written.
    void retry_unfinished_sidecar();
    std::optional<std::string> stop_recording_held(const LifecycleLock& held, std::string_view stop_reason);
    // The new recording's path once the checks of start_recording pass (the file not made yet).
    std::expected<std::string, std::string> prepare_recording(const CameraConfig& config);
    // Starts the recording's own pipeline writing path, and the sidecar: the file name.
    std::expected<std::string, std::string> begin_recording(const LifecycleLock& held, const CameraConfig& config,
                                                            const std::string& path);
    // The one end of the live pipeline: a recording in progress ended first (end_recording
    // with the reason), then the live child. The recording's file name, as end_recording's.
    std::optional<std::string> end_pipeline(std::string_view log_line, std::string_view stop_reason);

    const Clock& clock_;
    const Paths paths_;
    const EncoderProbe& encoders_;
    const std::string hls_dir_;
    const std::string recordings_dir_;
    const MediaStore media_;
    const std::filesystem::path record_file_;
    const std::filesystem::path recording_record_file_;
    const std::uint16_t rtp_port_;
    const GstRegistry gst_;
    ElementCache elements_;
    webrtc::RtpMirror rtp_mirror_;
    RtpContinuity rtp_stream_;
    // Declared after the mirror: its sessions read the mirror until they are joined.
    webrtc::PreviewRegistry previews_;

    std::atomic<bool> osd_enabled_{true};
    std::atomic<bool> recording_{false};
    // Steady-clock nanoseconds of the starts; 0 for none.
    std::atomic<std::int64_t> recording_started_steady_{0};
    std::atomic<std::int64_t> started_steady_{0};
    std::atomic<std::int64_t> disk_full_stop_at_{0};
    std::atomic<std::int64_t> recording_interrupted_at_{0};
    // The loopback port of the recording feed, chosen at the first start and kept, so that the
    // port a recording reads stays the one every later live pipeline sends to.
    std::atomic<std::uint16_t> feed_port_{0};
    std::atomic<std::uint32_t> restart_count_{0};
    std::atomic<std::uint64_t> last_restart_at_{0};

    // Outlives child_: its thread's end would kill the child.
    process::SpawnThread spawner_{"camera-spawn"};
    std::mutex lifecycle_;
    std::mutex child_mutex_;  // guards child_
    std::unique_ptr<process::ChildProcess> child_;
    std::mutex recorder_mutex_;  // guards recorder_
    std::unique_ptr<process::ChildProcess> recorder_;
    mutable std::mutex recording_path_mutex_;  // guards recording_path_
    std::optional<std::string> recording_path_;
    // A sidecar whose recording ended while it could not be written.
    struct UnfinishedSidecar {
        std::string path;
        std::int64_t started_at = 0;
        std::string stop_reason;
    };
    std::mutex unfinished_mutex_;  // guards unfinished_
    std::optional<UnfinishedSidecar> unfinished_;
    mutable std::mutex config_mutex_;  // guards active_config_
    std::optional<CameraConfig> active_config_;
    mutable std::mutex osd_mutex_;  // guards osd_
    OsdTexts osd_{"", "medium", ""};
};

// Whether the pipeline running `active` would change under `next`: the fields it is built
// from, the hand-written pipeline, and the FEC share and bit-rate range where `active` uses them.
bool pipeline_changes(const CameraConfig& active, const CameraConfig& next);

// The grace between SIGINT and SIGKILL: ZUB_CAMERA_SHUTDOWN_GRACE_SECS (a decimal with an
// optional '+'), 1 to 60 s; 5 s when unset or not a number.
std::chrono::seconds shutdown_grace();

// Asks the pipeline to finish its files (SIGINT: gst-launch-1.0 -e sends end-of-stream) and
// kills it after the grace. Returns once it is reaped.
void stop_child(process::ChildProcess& child);

// Body of the camera-supervisor thread: builds the GStreamer registry, then the recording's
// free-space watch every 2 s until the stop is requested.
void camera_supervisor_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<app_log::AppLogger> app_log,
                            DiskUsageReader usage, const Clock& clock, std::stop_token stop);

}  // namespace brix::camera
