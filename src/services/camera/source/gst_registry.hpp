// GStreamer's plug-in registry for every GStreamer child the camera runs (the pipeline, the
// probes, the element inspections): one file in a directory of the run directory that the
// server owns and its confined children may write. Without it a confined child cannot keep the
// registry under its home directory and scans every plug-in at each start (about a second, far
// longer on a loaded board), which also pushes a pipeline's link errors past the start's settle
// time. warm() builds it once when the service starts; GStreamer rebuilds it by itself after a
// plug-in changes.
//
// Any thread; copies share one warm-up gate, and the file itself is replaced atomically by
// GStreamer. A child prepared while warm() runs waits for it, so it reads the built registry
// rather than scanning every plug-in beside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "process/run_with_timeout.hpp"

namespace brix::camera {

class GstRegistry {
public:
    explicit GstRegistry(const Paths& paths);

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& file() const { return file_; }

    // Makes the directory when it is missing (a child may write only where a directory already
    // exists) and returns a GStreamer child's environment: the server's, GST_REGISTRY set here.
    // Waits while warm() runs.
    std::vector<std::string> prepare_child() const;
    // Runs a GStreamer tool (or a wrapper such as timeout that runs one) with the registry.
    std::expected<services::ProcessOutput, services::ProcessError> run(services::Command command,
                                                                       std::chrono::milliseconds limit) const;
    // As run(), with the child's writes confined to the registry's directory, /dev and a TMPDIR of
    // its own: for a tool that parses what a camera sends.
    std::expected<services::ProcessOutput, services::ProcessError> run_confined(services::Command command,
                                                                                std::chrono::milliseconds limit) const;
    // Builds the file when it is missing or out of date: one inspection, logged when it fails.
    void warm() const;

private:
    struct WarmGate {
        std::mutex mutex;
        std::condition_variable done;
        bool warming = false;  // guarded by mutex
    };

    std::vector<std::string> child_environment() const;

    std::filesystem::path dir_;
    std::filesystem::path file_;
    std::shared_ptr<WarmGate> gate_ = std::make_shared<WarmGate>();
};

}  // namespace brix::camera
