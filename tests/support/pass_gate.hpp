// A task for a shared pass that blocks until the test opens it, counting its runs: the test
// decides when a pass ends, and whether it fails. Any thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace brix::test {

class PassGate {
public:
    // Waits for the next open(), which it uses up; answers the run's number, or throws
    // AppError::service_unavailable("helper failed") when that open() asked for a failure.
    int task();
    // Lets one run end.
    void open(bool failing = false);
    // Whether as many runs have begun within 10 s.
    bool await_runs(int runs);
    int runs();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int runs_ = 0;
    bool open_ = false;
    bool failing_ = false;
};

}  // namespace brix::test
