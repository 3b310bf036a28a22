#include "platform/worker_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "clock/clock.hpp"
#include "panic/fatal_error.hpp"
#include "platform/process_threads.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

using namespace std::chrono_literals;

bool thread_listed(std::string_view name) {
    return std::ranges::count(other_thread_names(), name) > 0;
}

// A worker that waits a day on the real clock unless stopped, and says when it has begun and ended.
struct DayLongWorker {
    explicit DayLongWorker(std::string name) {
        auto started = WorkerThread::start(std::move(name), [this](std::stop_token stop) {
            began.set_value();
            system_clock().wait_for(24h, stop);
            ended.set_value();
        });
        EXPECT_TRUE(started) << started.error();
        if (started) thread = std::move(*started);
        began_future.wait();
    }
    std::promise<void> began, ended;
    std::future<void> began_future = began.get_future(), ended_future = ended.get_future();
    WorkerThread thread;
};

TEST(WorkerThread, CarriesItsNameAndStopEndsItsWait) {
    DayLongWorker worker("brix-worker-test-name");
    EXPECT_EQ(worker.thread.name(), "brix-worker-test-name");
    EXPECT_TRUE(thread_listed("brix-worker-tes"));  // the kernel keeps 15 bytes
    worker.thread.request_stop();
    EXPECT_EQ(worker.ended_future.wait_for(10s), std::future_status::ready);
    worker.thread.stop();
    EXPECT_TRUE(test::eventually([] { return !thread_listed("brix-worker-tes"); }));
    worker.thread.stop();  // a second stop is nothing
}

TEST(WorkerThread, DestroyingARunningWorkerStopsAndJoinsIt) {
    std::future<void> ended;
    {
        DayLongWorker worker("brix-dropped");
        ended = std::move(worker.ended_future);
    }
    EXPECT_EQ(ended.wait_for(0s), std::future_status::ready);
}

TEST(WorkerThread, FailureOfAThreadTheServerCanRunWithoutEndsOnlyThatThread) {
    test::TempDir dir;
    panic::install_panic_hook(dir / "last_panic.log");
    auto worker = WorkerThread::start(
        "brix-optional", [](std::stop_token) { throw std::runtime_error("probe lost"); }, ThreadFailure::kEndsThread);
    ASSERT_TRUE(worker);
    worker->stop();
    EXPECT_TRUE(test::read_file(dir / "last_panic.log").ends_with(" probe lost\n"));
}

TEST(WorkerThreadDeathTest, FailureOfARequiredThreadEndsTheProcessWithItsRecord) {
    test::TempDir dir;
    const auto record = dir / "last_panic.log";
    EXPECT_EXIT(
        {
            panic::install_panic_hook(record);
            auto worker = WorkerThread::start("brix-required",
                                              [](std::stop_token) { throw std::runtime_error("acceptor lost"); });
            // The failure ends the process; this thread would otherwise wait for a day.
            system_clock().wait_for(24h, {});
        },
        testing::ExitedWithCode(panic::kStartupFailureStatus), "thread 'brix-required' failed at .*: acceptor lost");
    const auto content = test::read_file(record);
    EXPECT_TRUE(content.ends_with(" acceptor lost\n")) << content;
}

}  // namespace
}  // namespace brix::platform
