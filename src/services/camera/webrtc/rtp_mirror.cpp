/*
 * Receives the camera's RTP on a loopback UDP socket and fans each accepted packet out to the
 * subscribed previews. start() binds the socket and gives it to the receive thread, where
 * receive_loop filters datagrams and take() publishes and counts them. The running flag ties the
 * two threads together: start() sets it, and a loop that fails clears it so that a later start()
 * can bind again.
 */
#include "services/camera/webrtc/rtp_mirror.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/local_port.hpp"
#include "platform/receive_datagrams.hpp"
#include "services/camera/webrtc/preview_log.hpp"

namespace brix::camera::webrtc {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;

std::expected<platform::UniqueFd, std::string> bind_loopback(std::uint16_t port) {
    const auto address = fmt::format("127.0.0.1:{}", port);
    // Reads errno when called, so it has to run straight after the failing call.
    const auto failed = [&] {
        return std::unexpected(fmt::format("bind WebRTC RTP mirror {}: {}", address, errno_text()));
    };
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return failed();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return failed();
    return fd;
}

}  // namespace

RtpMirror::RtpMirror(const Clock& clock, std::uint16_t port) : clock_(clock), port_(port) {}

// Nobody else uses the mirror now; the loop may still take the lock on its way out.
RtpMirror::~RtpMirror() {
    receiver_.stop();
}

std::expected<void, std::string> RtpMirror::start() {
    std::lock_guard lock(running_mutex_);
    // The lock is held to the end, so a second caller waits and then finds the mirror running. A
    // failed loop clears the flag as its last locked step, so joining it below with the lock held
    // cannot deadlock.
    if (running_) return {};
    receiver_.stop();  // a loop that ended on an error is joined before the port is bound again
    auto socket = bind_loopback(port_);
    if (!socket) return std::unexpected(socket.error());
    bound_port_.store(platform::local_port(socket->get()));
    // The lambda's captures are const when it runs; the shared_ptr still lets it move the
    // descriptor out, so receive_loop owns the socket and closes it on return.
    auto thread = platform::WorkerThread::start(
        "rtp-mirror",
        [this, fd = std::make_shared<platform::UniqueFd>(std::move(*socket))](std::stop_token stop) {
            receive_loop(std::move(*fd), stop);
        },
        ThreadFailure::kEndsThread);
    if (!thread) return std::unexpected(fmt::format("start the WebRTC RTP mirror: {}", thread.error()));
    receiver_ = std::move(*thread);
    // Set before the lock is released: a loop that fails at once has to wait, and its false then
    // comes after this true.
    running_ = true;
    return {};
}

bool RtpMirror::running() const {
    std::lock_guard lock(running_mutex_);
    return running_;
}

void RtpMirror::receive_loop(platform::UniqueFd socket, std::stop_token stop) {
    const auto failure = platform::receive_datagrams(
        socket, stop, kReceiveBuffer, [this](std::span<const std::uint8_t> bytes, const sockaddr_in& from) {
            const bool from_loopback = from.sin_family == AF_INET && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
            // Twelve bytes is the fixed RTP header, and the length is tested before the bytes are
            // read. The mask drops the marker bit, so a second byte of 0xE0 still counts as
            // payload type 96.
            const bool rtp = bytes.size() >= 12 && (bytes[0] >> 6) == 2 && (bytes[1] & 0x7F) == kPayloadType;
            if (!from_loopback || !rtp) {
                rejected_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            take(bytes.data(), bytes.size());
        });
    if (failure.empty()) return;
    preview_log()->warn("WebRTC RTP mirror receive loop stopped: {}", failure);
    // The next offer binds the port again.
    std::lock_guard lock(running_mutex_);
    running_ = false;
}

void RtpMirror::take(const std::uint8_t* data, std::size_t length) {
    // Nobody would see it: skip the copy.
    if (queue_.receiver_count() > 0) {
        // The bytes are copied once into a shared, immutable buffer, stamped with the time of
        // arrival.
        queue_.publish(MirroredPacket{std::make_shared<const stream::Bytes>(data, data + length), clock_.steady_now()});
    }
    // Counted once handed on, so a packet counted has reached every receiver subscribed by then.
    counters_.rtp_bytes_total.fetch_add(length, std::memory_order_relaxed);
    // The release order comes after the byte count: a reader that loads this counter with acquire
    // also sees the bytes of the packets it counts.
    counters_.rtp_packets_total.fetch_add(1, std::memory_order_release);
}

}  // namespace brix::camera::webrtc
