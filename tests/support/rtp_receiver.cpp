/*
 * Receives UDP datagrams on a loopback port and picks fields out of their RTP headers. The system
 * chooses the port, which the sender has to be told through port(). A test can call drain() to
 * discard older datagrams before it waits for a new one. The rtp functions work on the returned
 * bytes alone and need no receiver.
 */
#include "support/rtp_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace brix::test {

RtpReceiver::RtpReceiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback UDP socket");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, so the real number is known only from getsockname(), in network
    // byte order.
    port_ = ntohs(address.sin_port);
}

RtpReceiver::~RtpReceiver() {
    ::close(fd_);
}

std::optional<std::string> RtpReceiver::wait_datagram(std::chrono::milliseconds deadline) {
    // A fixed end on the steady clock keeps repeated polls from lengthening the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    std::array<char, 65536> buffer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;  // a signal, or the deadline
        // Does not block if the datagram poll() announced is gone, which would overrun the
        // deadline.
        const auto got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got >= 0) return std::string(buffer.data(), static_cast<std::size_t>(got));
    }
}

void RtpReceiver::drain() {
    std::array<char, 65536> buffer;
    while (::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
}

namespace {

// The header's big-endian field of `size` bytes at `at`; 0 for a datagram shorter than a header.
std::uint32_t header_field(const std::string& datagram, std::size_t at, std::size_t size) {
    // The fixed RTP header has 12 bytes and the three callers read within it, so this one check
    // covers them.
    if (datagram.size() < 12) return 0;
    std::uint32_t value = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended: 0x01 and 0x80 give 0x0180, which
    // is 384.
    for (std::size_t i = at; i < at + size; ++i) value = (value << 8) | static_cast<unsigned char>(datagram[i]);
    return value;
}

}  // namespace

std::uint32_t rtp_ssrc(const std::string& datagram) {
    return header_field(datagram, 8, 4);
}

std::uint16_t rtp_sequence(const std::string& datagram) {
    return static_cast<std::uint16_t>(header_field(datagram, 2, 2));
}

std::uint32_t rtp_timestamp(const std::string& datagram) {
    return header_field(datagram, 4, 4);
}

}  // namespace brix::test
