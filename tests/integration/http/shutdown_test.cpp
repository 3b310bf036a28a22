// The real binary serves until SIGTERM, then runs its shutdown hooks and exits 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace brix {
namespace {

using namespace std::chrono_literals;

// A port that was free a moment ago.
std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

TEST(Shutdown, SigtermRunsTheShutdownHooksAndExitsZero) {
    test::TempDir data;
    const auto port = free_port();
    const auto log_file = data / "stderr.log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "ZUB_DATA_DIR=" + data.path().string(),
                                    "ZUB_JWT_SECRET=" + std::string(40, 'k'),
                                    "ZUB_HOST=127.0.0.1",
                                    "ZUB_PORT=" + std::to_string(port),
                                    "ZUB_LOG=info"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = BRIX_SERVER_BINARY;
    char* argv[] = {binary.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!accepts(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(accepts(port));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto log = test::read_file(log_file);
    const auto stopped = log.find("HTTP server stopped, running graceful shutdown hooks");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("Graceful shutdown complete", stopped), std::string::npos) << log;
}

}  // namespace
}  // namespace brix
