/*
 * Runs a body on a named, stoppable thread and turns a failed start into an error string.
 */
#include "platform/worker_thread.hpp"

#include <system_error>

namespace brix::platform {

std::expected<WorkerThread, std::string> WorkerThread::start(std::string name, Body body, ThreadFailure failure) {
    try {
        std::jthread thread([name, body = std::move(body), failure](std::stop_token stop) {
            run_as_named_thread(name, failure, [&] { body(stop); });
        });
        return WorkerThread(std::move(name), std::move(thread));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void WorkerThread::stop() {
    thread_.request_stop();
    // join() would throw on a worker never started or already joined, so a repeated stop() does
    // nothing.
    if (thread_.joinable()) thread_.join();
}

}  // namespace brix::platform
