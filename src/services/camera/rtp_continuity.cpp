#include "services/camera/rtp_continuity.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "crypto/random.hpp"
#include "error/errno_text.hpp"
#include "platform/local_port.hpp"
#include "platform/receive_datagrams.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/webrtc/big_endian.hpp"

namespace brix::camera {
namespace {

// Larger than any datagram of the 1200-byte payloader; a longer one is cut, its header whole.
constexpr std::size_t kDatagramBuffer = 2048;
constexpr std::size_t kRtpHeader = 12;
// A mark the service sends to its own watch: eight bytes, the first 0 (no RTP version), then the
// mark's number. The watch reads in order, so once it has seen a mark it has read every packet
// queued before it.
constexpr std::size_t kMarkBytes = 8;
// How long a numbering waits for the watch to catch up; past it, it goes on with what was seen.
constexpr auto kCatchUpLimit = std::chrono::milliseconds(200);
// The payloader's "pick at random" value of its synchronisation source and time stamp offset.
constexpr std::uint32_t kPayloaderRandom = 0xFFFFFFFF;

std::uint32_t random_ssrc() {
    for (;;) {
        const auto bytes = crypto::random_bytes(4);
        std::uint32_t ssrc = 0;
        std::memcpy(&ssrc, bytes.data(), sizeof ssrc);
        if (ssrc != kPayloaderRandom) return ssrc;
    }
}

std::expected<platform::UniqueFd, std::string> bind_copy_socket() {
    const auto failed = [] { return std::unexpected("bind the RTP stream's copy: " + errno_text()); };
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return failed();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return failed();
    return fd;
}

std::array<std::uint8_t, kMarkBytes> mark_datagram(std::uint64_t number) {
    std::array<std::uint8_t, kMarkBytes> datagram{};
    for (std::size_t i = kMarkBytes; i-- > 1;) {
        datagram[i] = static_cast<std::uint8_t>(number & 0xFF);
        number >>= 8;
    }
    return datagram;
}

std::optional<std::uint64_t> read_mark(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kMarkBytes || bytes[0] != 0) return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = 1; i < kMarkBytes; ++i) number = (number << 8) | bytes[i];
    return number;
}

}  // namespace

RtpContinuity::RtpContinuity(const Clock& clock) : clock_(clock), ssrc_(random_ssrc()) {}

// Nobody else uses it now; the loop may still take listen_mutex_ on its way out.
RtpContinuity::~RtpContinuity() {
    receiver_.stop();
}

std::expected<std::uint16_t, std::string> RtpContinuity::listen() {
    std::lock_guard lock(listen_mutex_);
    if (port_ != 0) return port_;
    receiver_.stop();  // a loop that ended on an error is joined before a port is bound again
    auto socket = bind_copy_socket();
    if (!socket) return std::unexpected(socket.error());
    const auto port = platform::local_port(socket->get());
    auto thread = platform::WorkerThread::start(
        "rtp-continuity",
        [this, fd = std::make_shared<platform::UniqueFd>(std::move(*socket))](std::stop_token stop) {
            receive_loop(std::move(*fd), stop);
        },
        ThreadFailure::kEndsThread);
    if (!thread) return std::unexpected("start the RTP stream's watch: " + thread.error());
    receiver_ = std::move(*thread);
    port_ = port;
    return port_;
}

std::uint16_t RtpContinuity::bound_port() {
    std::lock_guard lock(listen_mutex_);
    return port_;
}

// The previous pipeline has ended, so its last packets are already queued on the watch's socket;
// a mark sent behind them is seen once they are read.
void RtpContinuity::catch_up() {
    const auto port = [&] {
        std::lock_guard lock(listen_mutex_);
        return port_;
    }();
    if (port == 0) return;
    const platform::UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sender) return;
    std::unique_lock lock(mark_mutex_);
    const auto number = ++marks_sent_;
    const auto datagram = mark_datagram(number);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(sender.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(datagram.size()))
        return;
    (void)mark_seen_.wait_for(lock, kCatchUpLimit, [&] { return marks_seen_ >= number; });
}

RtpNumbering RtpContinuity::next_numbering(std::int32_t framerate) {
    catch_up();
    std::optional<LastPacket> last;
    {
        std::lock_guard lock(last_mutex_);
        last = last_;
    }
    if (!last) return {.ssrc = ssrc_, .next_sequence = std::nullopt, .next_timestamp = std::nullopt};
    const auto since = std::max(clock_.steady_now() - last->received_at, Clock::Steady::duration::zero());
    const std::int64_t one_frame = kVideoRtpClockRate / std::max<std::int32_t>(framerate, 1);
    const auto ticks = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count() * kVideoRtpClockRate / 1'000'000,
        one_frame);
    // Modulo 2^32, as the stream's own time stamps wrap; the one value the payloader takes for
    // "random" is moved on by a tick.
    auto timestamp = static_cast<std::uint32_t>(last->timestamp + static_cast<std::uint64_t>(ticks));
    if (timestamp == kPayloaderRandom) timestamp = 0;
    return {
        .ssrc = ssrc_, .next_sequence = static_cast<std::uint16_t>(last->sequence + 1), .next_timestamp = timestamp};
}

void RtpContinuity::receive_loop(platform::UniqueFd socket, std::stop_token stop) {
    const auto failure = platform::receive_datagrams(
        socket, stop, kDatagramBuffer, [this](std::span<const std::uint8_t> bytes, const sockaddr_in&) {
            if (const auto mark = read_mark(bytes)) {
                {
                    std::lock_guard lock(mark_mutex_);
                    marks_seen_ = std::max(marks_seen_, *mark);
                }
                mark_seen_.notify_all();
                return;
            }
            if (bytes.size() < kRtpHeader || (bytes[0] >> 6) != 2) return;
            if (webrtc::read_be32(bytes, 8) != ssrc_) return;
            const LastPacket packet{webrtc::read_be16(bytes, 2), webrtc::read_be32(bytes, 4), clock_.steady_now()};
            std::lock_guard lock(last_mutex_);
            last_ = packet;
        });
    if (failure.empty()) return;
    camera_log()->warn("camera: the RTP stream's watch stopped: {}", failure);
    // The next start binds a port again.
    std::lock_guard lock(listen_mutex_);
    port_ = 0;
}

}  // namespace brix::camera
