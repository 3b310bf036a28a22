// Signals delivered to the process never fail a request, a recording or a helper run: every
// blocking call, in the server and in the tests' own clients, retries a call a signal interrupted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "db/database.hpp"
#include "process/run_with_timeout.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/rtp_receiver.hpp"

namespace brix {
namespace {

std::atomic<unsigned> delivered{0};

void count_signal(int) {
    delivered.fetch_add(1, std::memory_order_relaxed);
}

// Sends SIGUSR1, whose handler is installed without SA_RESTART, to every thread of the process
// about once a millisecond, so that any blocking call in any thread is interrupted sooner or later.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
        ::sigaction(SIGUSR1, &action, &previous_);
        sender_ = std::jthread([](std::stop_token stop) {
            while (!stop.stop_requested()) {
                signal_every_thread();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SignalStorm() {
        sender_.request_stop();
        sender_.join();
        // A signal still pending on a thread that has it blocked for a moment would meet the
        // default action, which ends the process; ignoring it first discards every pending one.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGUSR1, &ignore, nullptr);
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    static void signal_every_thread() {
        DIR* tasks = ::opendir("/proc/self/task");
        if (tasks == nullptr) return;
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            ::syscall(SYS_tgkill, ::getpid(), std::stoi(entry->d_name), SIGUSR1);
        }
        ::closedir(tasks);
    }

    struct sigaction previous_ {};
    std::jthread sender_;
};

TEST(SignalInterruptions, RequestsARecordingAndHelperRunsCarryOnThroughAStormOfSignals) {
    test::RtpReceiver wire;
    test::AppFixture app;
    test::store_test_pattern(*app.services().database, wire.port());
    app.services().database->lock()->exec("UPDATE camera_config SET hls_enabled = 0 WHERE id = 1");
    const auto call = [&](std::string method, std::string target) {
        return app.call_as(test::admin_claims(), {.method = std::move(method), .target = std::move(target)});
    };

    const SignalStorm storm;
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    const auto started = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    for (int i = 0; i < 50; ++i) {
        const auto status = call("GET", "/api/camera/status");
        ASSERT_EQ(status.status, 200) << status.body;
        const auto helper = services::run_with_timeout(services::Command{.program = "sh",
                                                                         .args = {"-c", "echo run"},
                                                                         .env = std::nullopt,
                                                                         .stdin_mode = services::Command::Stdin::kNull},
                                                       std::chrono::seconds(30));
        ASSERT_TRUE(helper);
        EXPECT_EQ(helper->stdout_bytes, "run\n");
    }
    ASSERT_TRUE(wire.wait_datagram(std::chrono::seconds(20)));
    const auto stopped = call("POST", "/api/camera/recording/stop");
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(call("POST", "/api/camera/stop").status, 200);
    EXPECT_GT(delivered.load(), 100U);
}

}  // namespace
}  // namespace brix
