// The real binary under a service manager's eye: the notification socket systemd names in
// NOTIFY_SOCKET, here a datagram socket of the test's own.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/notify_listener.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

using namespace std::chrono_literals;

TEST(ServiceManager, ReadyOnceListeningThenWatchdogPulses) {
    test::TempDir data;
    const test::NotifyListener manager;
    ASSERT_TRUE(manager.bound());
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_JWT_SECRET=" + std::string(40, 'k'), "ZUB_BACKUP_AUTO_ENABLED=0", "NOTIFY_SOCKET=" + manager.name(),
         // A 2 s timeout: a keep-alive every second, from a pulse every half second.
         "WATCHDOG_USEC=2000000"},
        data / "stderr.log");

    // Nothing before readiness, and ready means the port takes connections.
    EXPECT_EQ(manager.receive(60s), "READY=1") << server.stderr_text();
    EXPECT_TRUE(server.wait_until_serving(1s));
    for (int ping = 0; ping < 3; ++ping) EXPECT_EQ(manager.receive(3s), "WATCHDOG=1") << ping;
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.stderr_text();
}

}  // namespace
}  // namespace brix
