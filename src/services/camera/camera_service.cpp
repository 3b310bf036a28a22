/*
 * Runs the camera's video as one gst-launch-1.0 child process and a recording as a second one,
 * which reads the first one's feed on a loopback port. Starts, stops and recording changes hold
 * the lifecycle lock, while small mutexes guard the child pointers, the recording path and the
 * active configuration for readers on other threads. A start checks the configuration, replaces
 * the old child and saves a record of the new one, from which end_left_pipeline cleans up in a
 * later run. However a recording ends, finish_recording stops its child, completes its sidecar and
 * then clears the state. The supervisor loop watches disk space and retries unfinished sidecars.
 */
#include "services/camera/camera_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "clock/clock.hpp"
#include "clock/periodic.hpp"
#include "clock/wall_clock_steps.hpp"
#include "config/env.hpp"
#include "device/arch.hpp"
#include "device/disk_usage.hpp"
#include "error/errno_text.hpp"
#include "platform/local_port.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/config/start_checks.hpp"
#include "services/camera/media/clip_repair.hpp"
#include "services/camera/media/hls_cleanup.hpp"
#include "services/camera/media/recording.hpp"
#include "services/camera/pipeline/pipeline_text.hpp"
#include "services/camera/pipeline/recording_pipeline.hpp"
#include "services/camera/pipeline_record.hpp"
#include "services/camera/source/rtsp_probe.hpp"
#include "services/camera/source/source_presence.hpp"
#include "services/camera/webrtc/preview_port.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

// A pipeline that cannot link or open its source ends within this; one that runs past it is
// reported started.
constexpr std::chrono::milliseconds kSettleTime{500};
// Turns the available bytes into the MB figure of the disk check; the division rounds down, so
// 1048575 bytes count as 0.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The result ends in a slash because callers append a bare file name to it, and because
// end_left_pipeline takes its parent_path to get the same directory without the slash.
std::string directory_under(const Paths& paths, std::string_view fixed) {
    return paths.at(fixed).string() + "/";
}

// GStreamer's own failure lines, then how the child ended: what the operator reads when a start
// fails. Everything else it printed (GLib's warnings about its environment among them) stays in
// the process log.
std::string last_words(const process::ChildProcess& child) {
    // Built from the child's ring of recent lines, so an error that was pushed out by many later
    // lines no longer appears.
    std::string text;
    for (const auto& line : child.recent_lines()) {
        if (line.starts_with("ERROR:") || line.starts_with("WARNING:")) text += line + '\n';
    }
    // A child with no status yet falls back to a default one, so the text still closes with a line
    // on how it ended.
    const auto status = child.exit_status().value_or(services::ExitStatus{});
    return text + (status.signal ? fmt::format("killed by signal {}", *status.signal)
                                 : fmt::format("exit status {}", status.code_or_minus_one()));
}

// Creates the directory and its missing parents with mode 0755 (before the umask): video and
// recordings are the operator's to read, not everyone's to replace.
std::expected<void, std::string> make_directories(const std::filesystem::path& dir) {
    // Grows the path part by part: "/a/b/" tries "/", "/a", "/a/b" and "/a/b/". Parts that exist
    // answer EEXIST and are passed over, so a second call on the same directory succeeds; the
    // first other error ends the walk.
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno_text());
    }
    return {};
}

// Creates and removes an empty file at the path; the error when it cannot be created.
std::expected<void, std::string> probe_writable(const std::string& path) {
    // O_TRUNC and the unlink below would destroy a file already at this path, so the caller must
    // pass a name that no real file uses.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text());
    ::close(fd);
    (void)::unlink(path.c_str());
    return {};
}

// The file name of a recording path, when it is text.
std::optional<std::string> text_file_name(const std::optional<std::string>& path) {
    // Having no path and having a name that is not valid UTF-8 give the same empty result, so
    // callers cannot tell the two apart.
    if (!path) return std::nullopt;
    auto file = std::filesystem::path(*path).filename().string();
    if (!text::is_valid_utf8(file)) return std::nullopt;
    return file;
}

// A file name as the recording log lines show it: Some("name") or None.
std::string shown_name(const std::optional<std::string>& name) {
    return name ? fmt::format("Some({})", text::quoted(*name)) : std::string("None");
}

}  // namespace

// Decides whether going from a to b needs a new pipeline. The recording prefix is left out on
// purpose of effect: prepare_recording reads it for each new file. A field added to the
// configuration that shapes the pipeline must be compared here too, or changing it leaves the old
// pipeline running.
bool pipeline_changes(const CameraConfig& a, const CameraConfig& b) {
    if (a.camera_type != b.camera_type || a.usb_device != b.usb_device) return true;
    // The camera types are equal from here on, so a setting of one source counts only while that
    // source is in use: a new rtsp_url with camera type "v4l2" does not cause a restart.
    if (b.camera_type == "v4l2" && a.v4l2_standard != b.v4l2_standard) return true;
    if (b.camera_type == "rtsp" && a.rtsp_url != b.rtsp_url) return true;
    if (b.camera_type == "thermal" && a.thermal_device != b.thermal_device) return true;
    // Zoom is compared by its bits, which makes a NaN equal to the same NaN; with the float
    // comparison it would differ from itself and ask for a restart each time. The other side is
    // that 0.0 and -0.0 count as different.
    const auto zoom_bits = [](float zoom) { return std::bit_cast<std::uint32_t>(zoom); };
    if (a.rpicam_camera_name != b.rpicam_camera_name || a.tuning_file != b.tuning_file ||
        a.resolution_width != b.resolution_width || a.resolution_height != b.resolution_height ||
        a.framerate != b.framerate || a.flip_horizontal != b.flip_horizontal || a.flip_vertical != b.flip_vertical ||
        a.bitrate != b.bitrate || a.keyframe_interval != b.keyframe_interval || a.intra_refresh != b.intra_refresh ||
        a.protocol != b.protocol || a.destination_host != b.destination_host ||
        a.destination_port != b.destination_port || a.rtp_listen_port != b.rtp_listen_port ||
        a.srt_latency != b.srt_latency || a.srt_passphrase != b.srt_passphrase || a.hls_enabled != b.hls_enabled ||
        a.fec_enabled != b.fec_enabled || a.adaptive_bitrate != b.adaptive_bitrate ||
        zoom_bits(a.camera_zoom) != zoom_bits(b.camera_zoom) || a.encoder_speed_preset != b.encoder_speed_preset ||
        a.encoder_h264_profile != b.encoder_h264_profile || a.encoder_codec != b.encoder_codec ||
        a.preview_enabled != b.preview_enabled || a.preview_resolution != b.preview_resolution ||
        a.preview_quality != b.preview_quality || a.source_resolution != b.source_resolution ||
        a.rtsp_passthrough != b.rtsp_passthrough || a.passthrough_browser_preview != b.passthrough_browser_preview ||
        a.passthrough_inference != b.passthrough_inference || a.osd_enabled != b.osd_enabled) {
        return true;
    }
    // A hand-written pipeline replaces the generated one, so its change must run too.
    if (a.custom_pipeline != b.custom_pipeline) return true;
    // Both sides agree on fec_enabled by now, so testing a is enough. With it off, going from 10
    // to 20 percent changes nothing that runs. The bitrate limits below follow the same rule under
    // adaptive_bitrate.
    if (a.fec_enabled && a.fec_percentage != b.fec_percentage) return true;
    return a.adaptive_bitrate && (a.min_bitrate != b.min_bitrate || a.max_bitrate != b.max_bitrate);
}

// The initialisers read the member paths_, because the parameter has been moved from. Members are
// initialised in the order the class declares them, so paths_, recordings_dir_, rtp_port_ and gst_
// must stay declared ahead of the members built from them.
CameraService::CameraService(const Clock& clock, Paths paths, const EncoderProbe& encoders)
    : clock_(clock),
      paths_(std::move(paths)),
      encoders_(encoders),
      hls_dir_(hls_directory(paths_)),
      recordings_dir_(directory_under(paths_, "/var/lib/brix/recordings")),
      media_(recordings_dir_, paths_.at("/var/lib/brix/snapshots")),
      record_file_(pipeline_record_file(paths_)),
      recording_record_file_(recording_record_file(paths_)),
      rtp_port_(webrtc::webrtc_preview_port()),
      gst_(paths_),
      elements_(gst_),
      rtp_mirror_(clock, rtp_port_),
      rtp_stream_(clock) {}

// Ends a running recording as well as the video, so destruction can block for the grace period of
// each child.
CameraService::~CameraService() {
    (void)stop(kStopShutdown);
}

CameraResult CameraService::force_keyframe() const {
    return std::unexpected("force_keyframe is only supported on the vantor variant");
}

// Takes a snapshot of the ports at the time of the call. The feed port must be chosen and
// rtp_stream_ must be listening before this runs, or the pipeline text is built with ports that
// are not settled yet.
PipelineSite CameraService::pipeline_site(const CameraConfig& config) {
    return PipelineSite{paths_,
                        hls_dir_,
                        recordings_dir_,
                        rtp_port_,
                        feed_port_.load(),
                        encoders_,
                        rtp_stream_.bound_port(),
                        rtp_stream_.next_numbering(config.framerate)};
}

// The lock parameter is unused in the body; it makes the caller show that it holds the lifecycle
// lock. Everything that can refuse the configuration comes before stop_current, so a refusal
// leaves a running pipeline untouched. After that point the old pipeline is gone, and a failed
// spawn leaves no video.
CameraResult CameraService::start([[maybe_unused]] const LifecycleLock& held, const CameraConfig& config) {
    if (auto refusal = start_config_refusal(config, device::platform_arch(paths_))) return std::unexpected(*refusal);
    std::string text;
    // An empty custom pipeline counts as none and falls through to the generated one.
    if (config.custom_pipeline && !config.custom_pipeline->empty()) {
        if (auto refusal = validate_custom_pipeline(*config.custom_pipeline, hls_dir_))
            return std::unexpected(*refusal);
        text = *config.custom_pipeline;
    } else {
        // These checks concern only the generated pipeline, whose elements and device follow from
        // the configuration; a custom text has its own validation above.
        if (auto refusal = missing_elements_refusal(config, elements_)) return std::unexpected(*refusal);
        if (auto refusal = missing_device_refusal(config, paths_)) return std::unexpected(*refusal);
        // Zero means no port chosen yet. Once found, the port is kept across restarts, and
        // begin_recording reads the same value, so that the recorder listens where the video
        // pipeline sends.
        if (feed_port_.load() == 0) {
            const auto port = platform::free_loopback_udp_port();
            if (!port) return std::unexpected("No loopback port for the recording feed: " + port.error());
            feed_port_.store(*port);
        }
        // Must come before pipeline_site below, which asks for the bound port.
        if (auto watched = rtp_stream_.listen(); !watched) return std::unexpected(watched.error());
        auto built = build_pipeline(pipeline_site(config), config);
        if (!built) return std::unexpected(built.error());
        text = std::move(*built);
    }
    // Only the log gets the redacted text; the child is started with the full one.
    camera_log()->info("Starting camera pipeline: {}", text::sanitize_for_log(redact_for_log(text)));

    // Does nothing when restart has already ended the child. On a direct start it makes sure that
    // the old pipeline has exited before the new one is spawned.
    stop_current("Camera pipeline stopped (before restart)");
    // The HLS sink cannot make its directory, and its failure would take the whole pipeline down.
    if (auto made = make_directories(hls_dir_); !made) {
        // Only a warning, since a pipeline may still run without this directory; if it cannot, the
        // settle check below reports it.
        camera_log()->warn("camera: cannot create HLS directory {}: {}", text::sanitize_for_log(hls_dir_),
                           made.error());
    }
    (void)remove_hls_files(hls_dir_);  // an unreadable directory has nothing stale to serve

    auto child = spawn_pipeline(text, "camera-gst", {hls_dir_, recordings_dir_, gst_.dir()}, config);
    if (!child) return std::unexpected("Failed to start GStreamer: " + child.error().message);
    // A child that ends within the settle time counts as a failed start, even with exit status 0.
    // It has not been stored in child_ yet, so is_running does not see it.
    if ((*child)->wait_ended(kSettleTime)) {
        return std::unexpected("GStreamer pipeline exited during start: " + last_words(**child));
    }
    {
        std::lock_guard lock(child_mutex_);
        child_ = std::move(*child);
    }
    {
        // Set only after a successful start, so config_needs_restart compares with the
        // configuration that last ran rather than one that failed.
        std::lock_guard lock(config_mutex_);
        active_config_ = config;
    }
    started_steady_.store(steady_stamp());
    // Has to follow the store into child_, from which it reads the pid.
    keep_pipeline_record();
    return {};
}

// Shared by the video and the recording pipeline, which differ in text, thread name and the
// directories they may write to.
std::expected<std::unique_ptr<process::ChildProcess>, services::ProcessError> CameraService::spawn_pipeline(
    std::string_view text, std::string_view thread_name, std::vector<std::filesystem::path> writable_dirs,
    const CameraConfig& config) {
    // -e: an interrupt becomes end-of-stream, so the Matroska file and the playlist are finished.
    std::vector<std::string> args{"-e"};
    // Splits at white space and knows no quoting, so each "!" between elements becomes an argument
    // of its own, and a quoted value holding a space is cut in two: "a ! b" gives "-e", "a", "!"
    // and "b".
    for (const auto piece : text::split_white_space(text)) args.emplace_back(piece);
    // Killed with the server, so a pipeline never records on after it; it writes only into the
    // directories given.
    return spawner_.start(
        services::Command{.program = "gst-launch-1.0",
                          .args = std::move(args),
                          .env = gst_.prepare_child(),
                          .stdin_mode = services::Command::Stdin::kNull,
                          .stdout_mode = services::Command::Stdout::kNull,
                          .parent_death_signal = SIGKILL},
        process::ChildOptions{.thread_name = std::string(thread_name),
                              .log_target = "brix_server::services::camera",
                              .log_prefix = "gst-launch",
                              .ring_lines = 64,
                              .writable_dirs = std::move(writable_dirs),
                              .redact_line = [url = std::string(or_empty(config.rtsp_url))](std::string_view line) {
                                  // The closure owns a copy of the URL, because it is used on the
                                  // child's output after the caller's configuration may be gone.
                                  return hide_rtsp_credentials(line, url);
                              }});
}

// One lock covers the stop and the start, so no other lifecycle change can come between them.
// Unlike start alone, this ends the old pipeline before the new configuration is checked: a
// refused one leaves the camera stopped.
CameraResult CameraService::restart(const CameraConfig& config, std::string_view stop_reason) {
    const auto held = lock_lifecycle();
    (void)end_pipeline("Camera pipeline stopped", stop_reason);
    return start(held, config);
}

// Succeeds also when nothing was running, so it can be called repeatedly.
CameraResult CameraService::stop(std::string_view stop_reason) {
    const auto held = lock_lifecycle();
    (void)end_pipeline("Camera pipeline stopped", stop_reason);
    return {};
}

CameraResult CameraService::shutdown() {
    return stop(kStopShutdown);
}

// The child is moved out under the mutex and stopped outside it. Stopping can take the whole grace
// period, and holding the mutex that long would block is_running on other threads.
void CameraService::stop_current(std::string_view log_line) {
    std::unique_ptr<process::ChildProcess> child;
    {
        std::lock_guard lock(child_mutex_);
        child = std::move(child_);
    }
    if (!child) return;
    // The record is removed only after the child has ended. If the server dies during the wait,
    // the record is still there for end_left_pipeline.
    stop_child(*child);
    remove_pipeline_record(record_file_);
    camera_log()->info("{}", log_line);
}

// Saves the pid together with the process start time, because the system reuses pids and the
// number alone could later name a stranger's process. The last three fields belong to recordings
// and stay empty here.
void CameraService::keep_pipeline_record() {
    pid_t pid = 0;
    {
        std::lock_guard lock(child_mutex_);
        if (!child_) return;
        pid = child_->pid();
    }
    const auto start_time = live_start_time(pid);
    if (!start_time) return;  // already gone: is_running finds it
    save_pipeline_record(record_file_, {pid, *start_time, std::nullopt, 0, std::nullopt});
}

// One file serves two purposes: it names the live recorder, or a sidecar that could not be
// finished. The unfinished sidecar comes first, and while it waits a newer recording is not in the
// record; retry_unfinished_sidecar writes that one once the file is free.
void CameraService::keep_recording_record() {
    std::optional<UnfinishedSidecar> unfinished;
    {
        std::lock_guard lock(unfinished_mutex_);
        unfinished = unfinished_;
    }
    if (unfinished) {
        // Pid and start time are 0 because no process is left; the stop reason marks this form,
        // and end_left_pipeline tests it before it touches any process.
        save_pipeline_record(recording_record_file_,
                             {0, 0, unfinished->path, unfinished->started_at, unfinished->stop_reason});
        return;
    }
    pid_t pid = 0;
    {
        std::lock_guard lock(recorder_mutex_);
        if (!recorder_) return;
        pid = recorder_->pid();
    }
    const auto start_time = live_start_time(pid);
    if (!start_time) return;  // already gone: the watch finds it
    save_pipeline_record(recording_record_file_,
                         {pid, *start_time, recording_path(), recording_started_at(), std::nullopt});
}

// Must run before the first start. Later the records describe this run's own children, and it
// would end them.
void CameraService::end_left_pipeline() {
    if (const auto left = load_pipeline_record(record_file_)) {
        remove_pipeline_record(record_file_);
        if (end_left_process(left->pid, left->start_time, shutdown_grace())) {
            camera_log()->warn("camera: ended pipeline {} that an earlier run left running", left->pid);
        }
    }
    const auto left = load_pipeline_record(recording_record_file_);
    if (!left) return;
    remove_pipeline_record(recording_record_file_);
    // The stop reason is tested first so that the pid 0 of a sidecar-only record does not reach
    // end_left_process.
    const bool ended = !left->stop_reason && end_left_process(left->pid, left->start_time, shutdown_grace());
    if (ended) camera_log()->warn("camera: ended recording pipeline {} that an earlier run left running", left->pid);
    // Only a recording of this service's own directory is finished.
    const auto path = left->recording_path ? std::filesystem::path(*left->recording_path) : std::filesystem::path();
    // The directory string ends in a slash, so its parent_path is the directory itself: "/r/"
    // gives "/r", the same as the parent of "/r/x.mkv". The comparison is textual, and a file in a
    // subdirectory does not match.
    if (path.parent_path() != std::filesystem::path(recordings_dir_).parent_path() || path.extension() != ".mkv") {
        return;
    }
    // A reason saved with the record stands. Otherwise a recorder ended just now was cut by the
    // server's restart, and one already gone is put down as a pipeline exit.
    const auto reason =
        left->stop_reason ? std::string_view(*left->stop_reason) : (ended ? kStopServerRestart : kStopPipelineExit);
    repair_if_cut(path, reason);
    // The clock may have stepped since that recording began: its duration is what its file holds.
    finalise_recording_meta(path, clock_.system_now(), left->recording_started_at, reason, DurationSource::kFile);
}

// Nanoseconds of the steady clock, which wall clock steps do not move. Zero is kept as the mark
// for "not started".
std::int64_t CameraService::steady_stamp() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.steady_now().time_since_epoch()).count();
}

std::int64_t CameraService::unix_time_of(std::int64_t steady_stamp) const {
    // Without this test the mark for "not started" would be converted into a real-looking time.
    if (steady_stamp == 0) return 0;
    const Clock::Steady moment{
        std::chrono::duration_cast<Clock::Steady::duration>(std::chrono::nanoseconds(steady_stamp))};
    // The wall time is worked out on each call and not stored at the start, so it is based on the
    // wall clock as it stands now.
    return static_cast<std::int64_t>(unix_seconds(wall_time_of(clock_, moment)));
}

// The flag falls before the path does. start_recording tests both, so a caller arriving in between
// is still refused.
void CameraService::clear_recording_state() {
    recording_.store(false);
    recording_started_steady_.store(0);
    std::lock_guard lock(recording_path_mutex_);
    recording_path_.reset();
}

// More than a query: it also finishes what has died. It clears a dead recorder first, then a dead
// video child along with its record and recording. It does not take the lifecycle lock, so methods
// that hold it can call this.
bool CameraService::is_running() {
    (void)reap_recorder();
    {
        // The scope ends before the recording is finished below, which may wait for the recorder
        // to exit; child_mutex_ must not be held for that long.
        std::lock_guard lock(child_mutex_);
        if (!child_) return false;
        if (child_->alive()) return true;
        camera_log()->warn("GStreamer process exited unexpectedly, clearing recording state");
        child_.reset();
    }
    remove_pipeline_record(record_file_);
    // Without its feed the recording has nothing more to write: it is finished here, once, by
    // the caller that dropped the child.
    (void)end_recording(kStopPipelineExit);
    return false;
}

bool CameraService::config_needs_restart(const CameraConfig& config) const {
    std::lock_guard lock(config_mutex_);
    // With no configuration started yet the answer is yes.
    return !active_config_ || pipeline_changes(*active_config_, config);
}

std::string CameraService::active_encoder_codec() const {
    std::lock_guard lock(config_mutex_);
    // Any other codec name, and no active configuration, is answered with "h264", so callers get
    // one of two values.
    if (active_config_ && (active_config_->encoder_codec == "h264" || active_config_->encoder_codec == "h265")) {
        return active_config_->encoder_codec;
    }
    return "h264";
}

std::optional<CameraConfig> CameraService::active_config() const {
    std::lock_guard lock(config_mutex_);
    return active_config_;
}

std::expected<std::string, std::string> CameraService::start_recording(const CameraConfig& config) {
    const auto held = lock_lifecycle();
    // Comes before the test for a running recording, because it clears the state of one whose
    // process has died; otherwise that stale state would refuse the new recording.
    if (!is_running()) return std::unexpected("Camera is not running");
    if (recording_.load() || recording_path()) return std::unexpected("Already recording");
    const auto path = prepare_recording(config);
    if (!path) return std::unexpected(path.error());
    return begin_recording(held, config, *path);
}

// Picks a free name and checks directory, space and write access, without creating the recording
// itself. Nothing reserves the name, so the caller keeps the lifecycle lock until begin_recording
// has used it.
std::expected<std::string, std::string> CameraService::prepare_recording(const CameraConfig& config) {
    const auto name =
        free_recording_name(recordings_dir_, recording_stem(config.recording_prefix, clock_.system_now()));
    const auto path = recordings_dir_ + name;
    if (auto made = make_directories(recordings_dir_); !made) {
        return std::unexpected("Failed to create recordings directory: " + made.error());
    }
    // Follows the creation of the directory, since space can be read only for a path that exists.
    // Unknown space refuses the recording here, whereas watch_recording_space lets a running one
    // go on.
    const auto free_mb = device::free_disk_mb(recordings_dir_);
    if (!free_mb) return std::unexpected("Could not verify disk space: " + free_mb.error());
    // Exactly the minimum is enough, matching the watch, which stops a recording only below the
    // same figure.
    if (*free_mb < kRecordingMinFreeMb) {
        return std::unexpected(fmt::format("Insufficient disk space for recording ({}MB available, {}MB required)",
                                           *free_mb, kRecordingMinFreeMb));
    }
    // Tests a name beside the recording, so the recording's own name stays unused by the probe.
    if (auto probed = probe_writable(path + ".test_write"); !probed) {
        return std::unexpected("Recordings dir not writable: " + probed.error());
    }
    return path;
}

// Until the child has outlived the settle time no recording state is touched, so each error return
// leaves the service as it was.
std::expected<std::string, std::string> CameraService::begin_recording([[maybe_unused]] const LifecycleLock& held,
                                                                       const CameraConfig& config,
                                                                       const std::string& path) {
    const auto text = recorder_pipeline(recordings_dir_, config, path, feed_port_.load());
    if (!text) return std::unexpected(text.error());
    camera_log()->info("Starting recording pipeline: {}", text::sanitize_for_log(*text));
    // The recorder gets no access to the HLS directory, which only the video pipeline writes.
    auto child = spawn_pipeline(*text, "camera-rec", {recordings_dir_, gst_.dir()}, config);
    if (!child) return std::unexpected("Failed to start the recording: " + child.error().message);
    if ((*child)->wait_ended(kSettleTime)) {
        return std::unexpected("Recording pipeline exited during start: " + last_words(**child));
    }
    {
        // The child, the path and the flag are stored in this order, so a thread that sees the
        // flag set finds the other two in place.
        std::lock_guard lock(recorder_mutex_);
        recorder_ = std::move(*child);
    }
    {
        std::lock_guard lock(recording_path_mutex_);
        recording_path_ = path;
    }
    const auto started = clock_.system_now();
    recording_.store(true);
    recording_started_steady_.store(steady_stamp());
    write_recording_meta(path, recording_meta(paths_, path, config, osd_enabled(), started));
    // Comes after the recorder, path and start stamp are stored, as it reads all three back.
    keep_recording_record();
    auto name = std::filesystem::path(path).filename().string();
    camera_log()->info("Recording started: {}", text::sanitize_for_log(name));
    return name;
}

// Moving the pointer out under the mutex decides who finishes the recording: when two callers
// meet, the second gets null and finish_recording returns at once.
std::optional<std::string> CameraService::end_recording(std::string_view stop_reason) {
    std::unique_ptr<process::ChildProcess> recorder;
    {
        std::lock_guard lock(recorder_mutex_);
        recorder = std::move(recorder_);
    }
    return finish_recording(std::move(recorder), stop_reason);
}

// The single end for all recordings, whether stopped, cut by a full disk or exited by themselves.
// It owns the child, and returns the file name, or nothing when there was no child or the name is
// not text.
std::optional<std::string> CameraService::finish_recording(std::unique_ptr<process::ChildProcess> recorder,
                                                           std::string_view stop_reason) {
    // Every recording has its child: the caller that took it out is the one that finishes it.
    if (!recorder) return std::nullopt;
    // Path and start time are read first, since clear_recording_state at the end wipes both.
    const auto path = recording_path();
    const auto started = unix_time_of(recording_started_steady_.load());
    // End-of-stream first, so the size and duration written next are those of the finished file.
    if (recorder->alive()) stop_child(*recorder);
    // Read after the stop, so that errors printed while the file was being closed are found too.
    const auto lines = recorder->recent_lines();
    // The exit status does not tell a full disk from other failures, so the system's error text is
    // searched for. When it is found, it replaces the caller's stop reason.
    const bool disk_cut = std::ranges::any_of(
        lines, [](const std::string& line) { return line.find("No space left on device") != std::string::npos; });
    if (disk_cut) {
        camera_log()->warn("Recording {} was cut short: the disk is full", text::sanitize_for_log(path.value_or("")));
        // The alert of an earlier clip stopped safely at the floor must not stand for this one.
        disk_full_stop_at_.store(0);
        recording_interrupted_at_.store(static_cast<std::int64_t>(unix_seconds(clock_.system_now())));
    }
    // The state is cleared once the sidecar says how the recording ended.
    if (path) finish_sidecar(*path, started, disk_cut ? kStopDiskWriteFailed : stop_reason);
    clear_recording_state();
    // With a path, finish_sidecar has already dealt with the record, and may have kept it for a
    // retry. Without one there is no sidecar to retry, so the record goes here.
    if (!path) remove_pipeline_record(recording_record_file_);
    return text_file_name(path);
}

// Acts only on clips cut by a failed disk write. A failed repair is logged and does not stop the
// caller from finishing the sidecar.
void CameraService::repair_if_cut(const std::string& path, std::string_view stop_reason) const {
    if (stop_reason != kStopDiskWriteFailed) return;
    if (auto repaired = repair_cut_clip(gst_, path); !repaired) {
        camera_log()->warn("camera: the cut clip {} is not written whole yet: {}", text::sanitize_for_log(path),
                           text::sanitize_for_log(repaired.error()));
    }
}

void CameraService::finish_sidecar(const std::string& path, std::int64_t started_at, std::string_view stop_reason) {
    repair_if_cut(path, stop_reason);
    // Success ends the matter and drops the record. Failure keeps path, start and reason in
    // unfinished_, for the periodic retry in this run.
    if (finalise_recording_meta(path, clock_.system_now(), started_at, stop_reason)) {
        remove_pipeline_record(recording_record_file_);
        return;
    }
    {
        std::lock_guard lock(unfinished_mutex_);
        unfinished_ = UnfinishedSidecar{path, started_at, std::string(stop_reason)};
    }
    camera_log()->warn("recording-meta: the sidecar of {} is finished once there is room",
                       text::sanitize_for_log(path));
    // Called after unfinished_ is set, so the record now holds the sidecar and a restarted server
    // can finish it.
    keep_recording_record();
}

// Called on each turn of the watch. Works on a copy so that the mutex is not held during the file
// work; on failure unfinished_ stays set and the next turn tries again.
void CameraService::retry_unfinished_sidecar() {
    std::optional<UnfinishedSidecar> unfinished;
    {
        std::lock_guard lock(unfinished_mutex_);
        unfinished = unfinished_;
    }
    if (!unfinished) return;
    repair_if_cut(unfinished->path, unfinished->stop_reason);
    // By now the clock says nothing about the clip's length, so the duration comes from the file.
    // For a clip that ran from 1000 to 1060 and is retried at 1360, the clock would give 360
    // seconds instead of 60.
    if (!finalise_recording_meta(unfinished->path, clock_.system_now(), unfinished->started_at, unfinished->stop_reason,
                                 DurationSource::kFile)) {
        return;
    }
    {
        std::lock_guard lock(unfinished_mutex_);
        unfinished_.reset();
    }
    // A recording begun meanwhile found the record holding this sidecar: it takes the record now.
    if (recording_.load()) {
        keep_recording_record();
    } else {
        remove_pipeline_record(recording_record_file_);
    }
}

// True only for the call that found the recorder dead and finished its recording, which lets the
// caller report it once. No recorder and a live one both give false.
bool CameraService::reap_recorder() {
    std::unique_ptr<process::ChildProcess> gone;
    {
        std::lock_guard lock(recorder_mutex_);
        // The test and the move share one lock, so two threads cannot both claim the same dead
        // child.
        if (!recorder_ || recorder_->alive()) return false;
        gone = std::move(recorder_);
    }
    camera_log()->warn("Recording pipeline exited by itself: {}", last_words(*gone));
    recording_interrupted_at_.store(static_cast<std::int64_t>(unix_seconds(clock_.system_now())));
    (void)finish_recording(std::move(gone), kStopPipelineExit);
    return true;
}

// The recording goes first, while its feed is still running, so it is closed with the caller's
// reason and not as a pipeline exit. The two stops follow each other: with a grace of 5 seconds
// the call can take about 10.
std::optional<std::string> CameraService::end_pipeline(std::string_view log_line, std::string_view stop_reason) {
    auto name = end_recording(stop_reason);
    stop_current(log_line);
    return name;
}

std::optional<std::string> CameraService::stop_recording() {
    const auto held = lock_lifecycle();
    return stop_recording_held(held, kStopManual);
}

// For callers that hold the lifecycle lock already, such as the space watch, which brings its own
// stop reason.
std::optional<std::string> CameraService::stop_recording_held([[maybe_unused]] const LifecycleLock& held,
                                                              std::string_view stop_reason) {
    if (!recording_.load()) return std::nullopt;
    // Taken before the checks below, because finishing a dead child clears the path and the name
    // would be lost.
    const auto path = recording_path();
    if (reap_recorder() || !is_running()) {
        // Finding a child gone finished the recording with its own reason.
        const auto name = text_file_name(path);
        camera_log()->info("Recording stopped (pipeline not running): {}", text::sanitize_for_log(shown_name(name)));
        return name;
    }
    const auto name = end_recording(stop_reason);
    camera_log()->info("Recording stopped: {}", text::sanitize_for_log(shown_name(name)));
    return name;
}

// One turn of the supervisor. It holds the lifecycle lock throughout, so no start or stop can
// change the recording between the space check and the stop.
void CameraService::watch_recording_space(app_log::AppLogger& app_log, const DiskUsageReader& usage) {
    const auto held = lock_lifecycle();
    retry_unfinished_sidecar();
    const auto warn = [&](const std::string& message) {
        camera_log()->warn("{}", text::sanitize_for_log(message));
        app_log.log("warn", "camera", message);
    };
    // Read before reap_recorder, which clears it, so the warning can still name the file.
    const auto name = current_recording_filename().value_or("");
    if (recording_.load() && reap_recorder()) {
        warn(fmt::format("Recording {} ended: its pipeline exited; the live video goes on", name));
        return;
    }
    // A child found gone here has had its recording's sidecar finished by is_running.
    if (!recording_.load() || !is_running()) return;
    const auto read = usage(recordings_dir_);
    // A failed reading is no proof of a full disk, so the recording goes on and the next turn asks
    // again.
    if (!read) {
        camera_log()->debug("camera: free space of {} unknown: {}", text::sanitize_for_log(recordings_dir_),
                            text::sanitize_for_log(read.error()));
        return;
    }
    // Rounded down: 1572864 bytes, one and a half MB, count as 1.
    const auto free_mb = read->avail_bytes / kMiB;
    if (free_mb >= kRecordingMinFreeMb) return;
    warn(fmt::format("Recording {} stopped: {}MB left in the recordings directory, {}MB required", name, free_mb,
                     kRecordingMinFreeMb));
    // Set before the stop, because finish_recording resets it to 0 when the recorder did hit a
    // full disk. Set afterwards, it would undo that reset.
    disk_full_stop_at_.store(static_cast<std::int64_t>(unix_seconds(clock_.system_now())));
    (void)stop_recording_held(held, kStopDiskFull);
}

// An error means that the video did not start. An empty value means that it did and nothing was
// being recorded. Otherwise the handover names the finished file and holds the new one or the
// reason there is none, so a failed recording does not make the restart fail.
std::expected<std::optional<CameraService::RecordingHandover>, std::string> CameraService::restart_keeping_recording(
    const CameraConfig& config) {
    const auto held = lock_lifecycle();
    // Must be read before end_pipeline, which clears the flag.
    const bool recording = recording_.load() && is_running();
    // The file ends with the configuration it was begun under; the next one begins under the new one.
    auto finished = end_pipeline("Camera pipeline stopped", kStopConfigChange);
    if (auto started = start(held, config); !started) return std::unexpected(started.error());
    if (!recording) return std::nullopt;
    // The empty error only fills the field until the result of the new recording replaces it
    // below.
    RecordingHandover handover{std::move(finished), std::unexpected(std::string())};
    const auto next = prepare_recording(config);
    handover.continued = next ? begin_recording(held, config, *next) : std::unexpected(next.error());
    return handover;
}

std::optional<std::string> CameraService::current_recording_filename() const {
    std::lock_guard lock(recording_path_mutex_);
    if (!recording_path_) return std::nullopt;
    auto name = std::filesystem::path(*recording_path_).filename().string();
    // A name that is not valid UTF-8 is reported as no name, so this can be empty while a
    // recording runs; use recording_path to test for one.
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

ActiveRecording CameraService::active_recording() const {
    return {current_recording_filename(), recording_started_at()};
}

std::optional<std::string> CameraService::recording_path() const {
    std::lock_guard lock(recording_path_mutex_);
    return recording_path_;
}

void CameraService::reset_restart_count() {
    restart_count_.store(0);
    last_restart_at_.store(0);
}

void CameraService::set_osd_callsign(std::string text) {
    std::lock_guard lock(osd_mutex_);
    osd_.callsign = std::move(text);
}

void CameraService::set_osd_font_size(std::string text) {
    std::lock_guard lock(osd_mutex_);
    osd_.font_size = std::move(text);
}

void CameraService::set_osd_custom_text(std::string text) {
    std::lock_guard lock(osd_mutex_);
    osd_.custom_text = std::move(text);
}

// Copies the three texts under one lock, so a setter cannot change a text halfway through the
// copy.
CameraService::OsdTexts CameraService::osd_texts() const {
    std::lock_guard lock(osd_mutex_);
    return osd_;
}

// Read from the environment on each call. Unset or unreadable text gives 5 seconds, and numbers
// are held between 1 and 60: "0" gives 1, "12" gives 12 and "90" gives 60.
std::chrono::seconds shutdown_grace() {
    const auto text = config::env_utf8("ZUB_CAMERA_SHUTDOWN_GRACE_SECS");
    const auto value = text ? text::parse_unsigned(*text) : std::nullopt;
    if (!value) return std::chrono::seconds(5);
    return std::chrono::seconds(std::clamp<unsigned long long>(*value, 1, 60));
}

// Blocks until the child has ended, for up to the grace period, so callers move the child out of
// its mutex first.
void stop_child(process::ChildProcess& child) {
    const auto grace = shutdown_grace();
    const auto status = child.terminate(grace);
    // Death by SIGKILL is taken as the sign that the grace period ran out, in which case the last
    // file may lack its proper end.
    if (status.signal == SIGKILL) {
        camera_log()->warn(
            "camera: gst-launch did not exit within {}s of SIGINT \u2014 killed with SIGKILL (HLS segment or MKV "
            "recording may be truncated; consider raising ZUB_CAMERA_SHUTDOWN_GRACE_SECS)",
            grace.count());
    }
}

// Runs on the calling thread until stop is requested. The shared pointers keep the camera and the
// log alive for that time, while the clock is only a reference and must outlive the loop.
void camera_supervisor_loop(std::shared_ptr<CameraService> camera, std::shared_ptr<app_log::AppLogger> app_log,
                            DiskUsageReader usage, const Clock& clock, std::stop_token stop) {
    // Done once before the periodic work, so the first space check waits until it returns.
    camera->gst_registry().warm();
    run_periodically(clock, std::move(stop), {kRecordingSpacePeriod, kRecordingSpacePeriod},
                     [&] { camera->watch_recording_space(*app_log, usage); });
}

}  // namespace brix::camera
