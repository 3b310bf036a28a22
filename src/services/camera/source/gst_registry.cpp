/*
 * Gives GStreamer children an environment whose GST_REGISTRY names one shared file, and builds
 * that file ahead of use. run() and run_confined() take the environment from prepare_child(),
 * which blocks on the gate while warm() has it closed. warm() closes the gate, runs one inspection
 * and opens it again, and a failure there is only logged.
 */
#include "services/camera/source/gst_registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "error/errno_text.hpp"
#include "process/child_confinement.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/source/gst_inspect.hpp"
#include "text/sanitize_for_log.hpp"

extern char** environ;

namespace brix::camera {
namespace {

constexpr std::string_view kLogTarget = "brix_server::services::camera";

}  // namespace

GstRegistry::GstRegistry(const Paths& paths) : dir_(paths.run_zub() / "gstreamer"), file_(dir_ / "registry.bin") {}

std::vector<std::string> GstRegistry::prepare_child() const {
    {
        std::unique_lock lock(gate_->mutex);
        // The predicate lets a caller straight through when no warm-up runs and guards against
        // spurious wake-ups. The lock ends with this block, so children's environments are built
        // outside it.
        gate_->done.wait(lock, [this] { return !gate_->warming; });
    }
    return child_environment();
}

std::vector<std::string> GstRegistry::child_environment() const {
    std::error_code ec;
    // Creates the parents only. The last directory is left to mkdir, which sets its mode as it
    // creates it; an error in ec is not read, as mkdir then fails and is logged.
    std::filesystem::create_directories(dir_.parent_path(), ec);
    // Only the server's user: a registry names the shared objects every child loads.
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        camera_log()->warn("camera: cannot create GStreamer registry directory {}: {}",
                           text::sanitize_for_log(dir_.string()), errno_text());
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited GST_REGISTRY is dropped so that the entry added below is the only one in
        // the list.
        if (!std::string_view(*e).starts_with("GST_REGISTRY=")) env.emplace_back(*e);
    }
    env.push_back("GST_REGISTRY=" + file_.string());
    return env;
}

std::expected<services::ProcessOutput, services::ProcessError> GstRegistry::run(services::Command command,
                                                                                std::chrono::milliseconds limit) const {
    command.env = prepare_child();
    return services::run_with_timeout(command, limit);
}

std::expected<services::ProcessOutput, services::ProcessError> GstRegistry::run_confined(
    services::Command command, std::chrono::milliseconds limit) const {
    command.env = prepare_child();
    return process::run_confined(std::move(command), {dir_}, limit, kLogTarget);
}

void GstRegistry::warm() const {
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->warming = true;
    }
    // Not run(): that waits for this very warm-up. Idle priority: the plug-in scan must never
    // take CPU from the link thread forwarding MAVLink.
    auto command = gst_inspect_command("coreelements");
    command.env = child_environment();
    command.idle_priority = true;
    const auto ran = services::run_with_timeout(command, kGstInspectLimit);
    {
        // Reached after a failed run as well, since otherwise prepare_child() would wait forever.
        // The flag changes under the mutex so that a waiter cannot miss it between testing and
        // going to sleep.
        const std::lock_guard lock(gate_->mutex);
        gate_->warming = false;
    }
    gate_->done.notify_all();
    if (!ran) {
        camera_log()->warn("camera: GStreamer registry not built: {}", text::sanitize_for_log(ran.error().message));
    } else if (!ran->status.success()) {
        camera_log()->warn("camera: GStreamer registry not built: gst-inspect-1.0 exited with {}",
                           ran->status.code_or_minus_one());
    }
}

}  // namespace brix::camera
