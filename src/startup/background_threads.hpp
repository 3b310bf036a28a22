// The background threads that main starts, held in the order of their start and stopped in the
// reverse order. Used by the main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/worker_thread.hpp"

namespace brix::startup {

class BackgroundThreads {
public:
    BackgroundThreads() = default;
    ~BackgroundThreads() { stop_all(); }
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // Starts a thread the server cannot run without: when the system refuses it, start-up ends
    // (status 101) with failure_text, ": " and the system's reason; when its body fails, the
    // process ends the same way.
    void start_required(std::string name, std::string_view failure_text, platform::WorkerThread::Body body);

    // Starts a thread the server can run without: when the system refuses it, or its body
    // fails, the server goes on without it.
    void start_optional(std::string name, platform::WorkerThread::Body body);

    // Stops and joins every thread, the last started first.
    void stop_all();

private:
    std::vector<platform::WorkerThread> threads_;
};

}  // namespace brix::startup
