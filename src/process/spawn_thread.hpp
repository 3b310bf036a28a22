// Starts long-lived children from one thread of its own. The kernel ties a parent-death signal
// to the thread that forked, not to the process: a child started from a pool or request thread
// would be killed when that thread ends. Started here, it is killed only when this object ends
// (the owner stops its children first) or the server dies.
//
// Threads: start() may be called from any thread; it hands the start to the spawner thread (begun
// on first use) and waits for it. mutex_ guards the queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/worker_thread.hpp"
#include "process/child_process.hpp"

namespace brix::process {

class SpawnThread {
public:
    using Started = std::expected<std::unique_ptr<ChildProcess>, services::ProcessError>;

    explicit SpawnThread(std::string name) : name_(std::move(name)) {}
    // Joins the spawner thread.
    ~SpawnThread() { thread_.stop(); }
    SpawnThread(const SpawnThread&) = delete;
    SpawnThread& operator=(const SpawnThread&) = delete;

    // ChildProcess::start, run on the spawner thread.
    Started start(services::Command command, ChildOptions options);

private:
    void run(std::stop_token stop);

    const std::string name_;
    std::mutex mutex_;  // guards jobs_ and the thread's start
    std::condition_variable_any wake_;
    std::deque<std::packaged_task<Started()>> jobs_;
    platform::WorkerThread thread_;  // last: it stops before the queue goes
};

}  // namespace brix::process
