/*
 * Drives the probe against loopback ports to show that callers share one pass over the targets and
 * that its answer is reused for a limited time. A counting listener tells how many passes
 * connected, and a manual clock moves the reuse window without real waiting. Answers arrive
 * through callbacks, which the tests turn into futures.
 */
#include "device/internet_probe.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/loopback_port.hpp"
#include "support/manual_clock.hpp"

namespace brix::device {
namespace {

using namespace std::chrono_literals;

// A loopback port that counts the connections made to it.
class CountingPort {
public:
    CountingPort() {
        // Non-blocking, so that accepted() gets an error once no connection is waiting, instead of
        // hanging.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the kernel pick a free one; getsockname then reads it
        // back for target().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~CountingPort() { ::close(fd_); }

    ProbeTarget target() const { return {"127.0.0.1", port_}; }
    // Drains the waiting connections and returns the running total since construction, not the
    // number since the last call. The kernel completes connections before accept, so those made
    // earlier are still queued here to be counted.
    int accepted() {
        while (true) {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return count_;
            ::close(connection);
            ++count_;
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    int count_ = 0;
};

// Asks and waits on the test's own thread for the answer.
bool ask(InternetProbe& probe) {
    std::promise<bool> answer;
    auto answered = answer.get_future();
    // The callback writes to a local promise, so this function must not return before the answer
    // is in.
    probe.reachable([&answer](auto result) { answer.set_value(result->get()); });
    return answered.get();
}

TEST(InternetProbe, ConcurrentAndRepeatedAskersShareOnePass) {
    // The silent target holds each pass open for the probe limit, so askers meet in it.
    const test::LoopbackPort silent(test::LoopbackPort::Kind::kSilent);
    CountingPort open;
    test::ManualClock clock;
    InternetProbe probe({silent.target(), open.target()}, clock);

    std::vector<std::promise<bool>> askers(8);
    for (auto& asker : askers) probe.reachable([&asker](auto result) { asker.set_value(result->get()); });
    std::vector<char> answers;
    for (auto& asker : askers) answers.push_back(asker.get_future().get());
    EXPECT_EQ(answers, std::vector<char>(8, 1));
    EXPECT_EQ(open.accepted(), 1);

    // One millisecond short of kReuse the old answer still serves; at exactly kReuse a new pass
    // connects and the count goes from 1 to 2.
    clock.advance(InternetProbe::kReuse - 1ms);
    EXPECT_TRUE(ask(probe));
    EXPECT_EQ(open.accepted(), 1);
    clock.advance(1ms);
    EXPECT_TRUE(ask(probe));
    EXPECT_EQ(open.accepted(), 2);
}

TEST(InternetProbe, WithoutTargetsTheInternetIsUnreachable) {
    InternetProbe probe({});
    EXPECT_FALSE(ask(probe));
}

}  // namespace
}  // namespace brix::device
