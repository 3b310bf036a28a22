/*
 * Turns a device path and a baud rate into a configured descriptor. open_serial rejects an unknown
 * rate before it touches the device, then opens, locks, marks the port exclusive and only last
 * changes its settings, so a port locked elsewhere keeps the speed it has. Failures come back as a
 * LinkError whose text starts with the path the caller gave.
 */
#include "services/telemetry/link/serial_port.hpp"

#include "error/errno_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace brix::telemetry {
namespace {

// The count is part of the type: with 22 and no new row the spare pair would be {0, 0}, and baud 0
// would pass as supported.
constexpr std::array<std::pair<std::uint32_t, speed_t>, 21> kSpeeds{{
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
}};

std::optional<speed_t> speed_for(std::uint32_t baud) {
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) return speed;
    }
    return std::nullopt;
}

LinkError system_error(const std::string& path, int code) {
    return LinkError{code, fmt::format("{}: {}", path, errno_text(code))};
}

// Raw bytes, 8 data bits, no parity, one stop bit, no hardware or software flow control,
// modem lines ignored; reads return what has arrived (the link thread polls first).
std::expected<void, LinkError> configure(int fd, const std::string& path, speed_t speed) {
    termios tty{};
    if (::tcgetattr(fd, &tty) != 0) return std::unexpected(system_error(path, errno));
    ::cfmakeraw(&tty);
    // cfmakeraw leaves CSTOPB, CRTSCTS, IXOFF and IXANY as the last user set them, so they are
    // cleared by hand.
    tty.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tty.c_cflag |= CS8 | CLOCAL | CREAD;
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 an empty queue reads as zero bytes, which by itself does not mean the device
    // has gone.
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tty, speed) != 0 || ::cfsetospeed(&tty, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tty) != 0) {
        return std::unexpected(system_error(path, errno));
    }
    return {};
}

}  // namespace

std::expected<platform::UniqueFd, LinkError> open_serial(const Paths& paths, const std::string& path,
                                                         std::uint32_t baud) {
    const auto speed = speed_for(baud);
    if (!speed) return std::unexpected(LinkError{EINVAL, fmt::format("{}: unsupported baud rate {}", path, baud)});
    // O_NONBLOCK keeps the open from waiting for carrier, since CLOCAL is not set until configure
    // runs.
    platform::UniqueFd fd(::open(paths.at(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(path, errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is reported as EBUSY, the code open gives for a port under
        // TIOCEXCL.
        if (errno != EWOULDBLOCK) return std::unexpected(system_error(path, errno));
        return std::unexpected(LinkError{EBUSY, fmt::format("{}: port is in use", path)});
    }
    if (::ioctl(fd.get(), TIOCEXCL) != 0) return std::unexpected(system_error(path, errno));
    if (auto configured = configure(fd.get(), path, *speed); !configured) return std::unexpected(configured.error());
    return fd;
}

}  // namespace brix::telemetry
