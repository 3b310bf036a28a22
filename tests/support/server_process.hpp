// The real brix-server binary run as a child process on a loopback port, with its standard error
// kept in a file, for end-to-end tests of start-up and shutdown.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::test {

// 127.0.0.1 at the port.
sockaddr_in loopback(std::uint16_t port);

// A loopback TCP port that was free a moment ago (the binary cannot be told to take port 0).
// Picked below the ephemeral range, where no port-0 socket of another test can land.
std::uint16_t free_loopback_port();
// The same for UDP, for a configuration that names the port the server binds.
std::uint16_t free_udp_port();

class ServerProcess {
public:
    // Starts the binary with exactly this environment plus ZUB_HOST=127.0.0.1, ZUB_PORT and, unless
    // the environment names them, PATH=/usr/bin:/bin and ZUB_OTA_ENABLED=0. binary: a copy of the
    // server elsewhere, for a test that replaces the file while it runs.
    ServerProcess(std::vector<std::string> env, const std::filesystem::path& stderr_file,
                  const std::filesystem::path& binary = BRIX_SERVER_BINARY);
    ~ServerProcess();  // kills a child still running
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    // Whether the port accepted a connection before the deadline.
    bool wait_until_serving(std::chrono::seconds deadline = std::chrono::seconds(30)) const;
    // Sends the signal and waits for the child: its exit code, or nothing when a signal ended it.
    std::optional<int> stop(int signal);
    std::string stderr_text() const;
    // How many times the text stands in the standard error so far.
    std::size_t times_logged(std::string_view text) const;
    // Whether the standard error holds the text before the deadline.
    bool wait_logged(std::string_view text, std::chrono::seconds deadline = std::chrono::seconds(10)) const;

private:
    pid_t pid_ = -1;
    std::uint16_t port_;
    std::filesystem::path stderr_file_;
};

}  // namespace brix::test
