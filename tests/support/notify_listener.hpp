// The service manager's side of the notification protocol, for a test: an AF_UNIX datagram
// socket of the test's own, bound to a path or to an abstract name (a random one, so parallel
// tests never meet), whose name goes into NOTIFY_SOCKET. Closed with the object; not synchronised.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace brix::test {

class NotifyListener {
public:
    // An abstract name: NOTIFY_SOCKET's "@..." form.
    NotifyListener();
    // A file system path.
    explicit NotifyListener(const std::filesystem::path& path);

    bool bound() const { return !name_.empty(); }
    // The name as systemd writes it into NOTIFY_SOCKET.
    const std::string& name() const { return name_; }
    // The next message, or nothing when none came within the wait.
    std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

private:
    platform::UniqueFd fd_;
    std::string name_;
};

}  // namespace brix::test
