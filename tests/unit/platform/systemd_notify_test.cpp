#include "platform/systemd_notify.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/notify_listener.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemdNotify, EachMessageIsOneDatagramToAPathOrAnAbstractName) {
    test::TempDir dir;
    const test::NotifyListener abstract;
    const test::NotifyListener path(dir / "notify");
    for (const auto* listener : {&abstract, &path}) {
        SCOPED_TRACE(listener->name());
        ASSERT_TRUE(listener->bound());
        auto notify = SystemdNotify::open(listener->name(), std::nullopt);
        ASSERT_TRUE(notify) << notify.error();
        ASSERT_TRUE(notify->send("READY=1"));
        ASSERT_TRUE(notify->send("WATCHDOG=1"));
        EXPECT_EQ(listener->receive(), "READY=1");
        EXPECT_EQ(listener->receive(), "WATCHDOG=1");
    }
}

TEST(SystemdNotify, AManagerThatIsGoneIsAnErrorNotAHang) {
    test::TempDir dir;
    auto notify = SystemdNotify::open((dir / "nobody").string(), std::nullopt);
    ASSERT_TRUE(notify) << notify.error();
    const auto sent = notify->send("READY=1");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().find("No such file"), std::string::npos) << sent.error();
}

TEST(SystemdNotify, TheVariablesAreReadOnceAndTheWatchdogOnlyForThisProcess) {
    const test::NotifyListener listener;
    const auto own_pid = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::optional<std::string> usec;
        std::optional<std::string> pid;
        std::optional<std::chrono::microseconds> interval;
    };
    const Case cases[] = {
        {"no watchdog", std::nullopt, std::nullopt, std::nullopt},
        {"watchdog without a pid", "30000000", std::nullopt, 15s},
        {"watchdog for us", "3000000", own_pid, 1500ms},
        {"another process's watchdog", "30000000", std::to_string(::getpid() + 1), std::nullopt},
        {"a timeout of zero", "0", own_pid, std::nullopt},
        {"a timeout that is no number", "30s", own_pid, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env;
        env.set("NOTIFY_SOCKET", listener.name());
        if (c.usec) env.set("WATCHDOG_USEC", *c.usec);
        if (c.pid) env.set("WATCHDOG_PID", *c.pid);
        auto notify = SystemdNotify::from_env();
        ASSERT_TRUE(notify) << notify.error();
        EXPECT_TRUE(notify->enabled());
        EXPECT_EQ(notify->keepalive_interval(), c.interval);
        // A helper program started later must not speak for the server.
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
}

TEST(SystemdNotify, WithoutAUsableSocketNothingIsSent) {
    {
        test::ScopedEnv env;
        env.unset("NOTIFY_SOCKET").set("WATCHDOG_USEC", "30000000");
        auto notify = SystemdNotify::from_env();
        ASSERT_TRUE(notify) << notify.error();
        EXPECT_FALSE(notify->enabled());
        EXPECT_EQ(notify->keepalive_interval(), std::nullopt);
        EXPECT_TRUE(notify->send("READY=1"));
    }
    for (const auto& name : std::vector<std::string>{"relative/notify", "@", "/" + std::string(200, 'x')}) {
        test::ScopedEnv env;
        env.set("NOTIFY_SOCKET", name);
        const auto notify = SystemdNotify::from_env();
        ASSERT_FALSE(notify) << name;
        EXPECT_TRUE(notify.error().starts_with("NOTIFY_SOCKET ")) << notify.error();
    }
}

}  // namespace
}  // namespace brix::platform
