#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_port_table.hpp"

namespace brix::test {
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Below the kernel's ephemeral range (32768 and up), so no test socket bound to port 0 can be
// handed the same port between this check and the server's own bind.
std::uint16_t free_port(const std::function<bool(std::uint16_t)>& is_free) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port_range(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = static_cast<std::uint16_t>(port_range(pick));
        if (is_free(port)) return port;
    }
    throw std::runtime_error("no free port");
}

}  // namespace

std::uint16_t free_loopback_port() {
    return free_port([](std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopback(port);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    });
}

// Free at every address, as a listener on all of them (the SRT output's) needs it, and found so
// without a bind of its own.
std::uint16_t free_udp_port() {
    return free_port([](std::uint16_t port) { return !udp_port_held(port); });
}

ServerProcess::ServerProcess(std::vector<std::string> env, const std::filesystem::path& stderr_file,
                             const std::filesystem::path& binary_file)
    : port_(free_loopback_port()), stderr_file_(stderr_file) {
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("PATH="); }))
        env.push_back("PATH=/usr/bin:/bin");
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("ZUB_OTA_ENABLED="); }))
        env.push_back("ZUB_OTA_ENABLED=0");
    // The dish status route never reaches out of loopback unless the test names a dish.
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("ZUB_STARLINK_ENDPOINT="); }))
        env.push_back("ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1");
    // Nor does the speed test.
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("ZUB_SPEEDTEST_BASE_URL="); }))
        env.push_back("ZUB_SPEEDTEST_BASE_URL=http://127.0.0.1:1");
    if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("ZUB_SPEEDTEST_DNS_HOST="); }))
        env.push_back("ZUB_SPEEDTEST_DNS_HOST=localhost");
    env.push_back("ZUB_HOST=127.0.0.1");
    env.push_back("ZUB_PORT=" + std::to_string(port_));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = binary_file.string();
    char* argv[] = {binary.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A process group of its own, so that ending the group ends whatever the server started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

bool ServerProcess::wait_until_serving(std::chrono::seconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (accepts(port_)) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> ServerProcess::stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited == -1 && errno == EINTR);
    // Children the server left behind (a pipeline a failed test never stopped) end with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    if (waited <= 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::string ServerProcess::stderr_text() const {
    return read_file(stderr_file_);
}

std::size_t ServerProcess::times_logged(std::string_view text) const {
    const auto log = stderr_text();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

bool ServerProcess::wait_logged(std::string_view text, std::chrono::seconds deadline) const {
    return eventually([&] { return stderr_text().contains(text); }, deadline);
}

}  // namespace brix::test
