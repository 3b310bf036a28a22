// A named background thread that runs until its body returns or is asked to stop. The body gets
// the thread's stop token and waits with Clock::wait_for, so a stop request ends it promptly.
// Owned by one object, which starts, stops and joins it from one thread; destroying a running
// worker requests its stop and joins it.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/named_thread.hpp"

namespace brix::platform {

class WorkerThread {
public:
    using Body = std::function<void(std::stop_token)>;

    // The running thread, or the operating system's reason it could not be started. A failure
    // of the body ends the process unless the thread is one the server can run without.
    static std::expected<WorkerThread, std::string> start(std::string name, Body body,
                                                          ThreadFailure failure = ThreadFailure::kEndsProcess);

    WorkerThread() = default;

    const std::string& name() const { return name_; }
    // Whether a thread was started and has not been joined yet.
    bool joinable() const { return thread_.joinable(); }
    // Asks the body to return; does not wait.
    void request_stop() { thread_.request_stop(); }
    // Asks the body to return and waits until it has; nothing when the thread is not running.
    void stop();

private:
    WorkerThread(std::string name, std::jthread thread) : name_(std::move(name)), thread_(std::move(thread)) {}

    std::string name_;
    std::jthread thread_;
};

}  // namespace brix::platform
