#include "support/pty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "services/telemetry/mavlink/frame_parser.hpp"

namespace brix::test {

PtyPort::PtyPort() {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // Raw from the start, so nothing written before the server opens the port is echoed back.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // The server opens its own descriptor of the slave; this one would keep the line up after
    // the server closed it.
    ::close(slave);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    slave_path_ = name;
}

PtyPort::~PtyPort() {
    close_master();
}

void PtyPort::link_as(const std::filesystem::path& sysroot, std::string_view device) const {
    const auto link = sysroot / std::filesystem::path(device).relative_path();
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(slave_path_, link);
}

void PtyPort::write(const Bytes& bytes) const {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("PtyPort: write");
    }
}

std::optional<telemetry::mavlink::MavlinkFrame> PtyPort::wait_frame(
    const std::function<bool(const telemetry::mavlink::MavlinkFrame&)>& wanted, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    telemetry::mavlink::FrameParser parser;
    Bytes buffer(4096);
    for (;;) {
        while (auto frame = parser.next_frame()) {
            if (wanted(*frame)) return frame;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const auto got = ::read(master_, buffer.data(), buffer.size());
        // EIO while no slave is open: the server is between two opens.
        if (got <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        parser.push(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
}

void PtyPort::close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace brix::test
