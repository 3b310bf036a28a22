/*
 * Asks a server for its health over a plain socket and judges a series of such requests.
 * watch_health() sets the pace and counts misses, ask_health() gives each request its deadline,
 * and exchange() connects, sends and reads until the status line is whole. Within a request every
 * failure, from a refused connection to a malformed answer, ends as an empty result and so as the
 * same "no answer" text. Only the status code is used; headers and body are not examined.
 */
#include "ota_apply/health_probe.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "platform/name_lookup.hpp"
#include "platform/tcp_connect.hpp"
#include "platform/unique_fd.hpp"
#include "text/strings.hpp"

namespace brix::ota_apply {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Both the size of one read and the point at which reading stops: an answer whose first line has
// not ended by then counts as none.
constexpr std::size_t kMaxStatusLine = 256;

// Clamped at zero because poll() takes a negative time-out as "wait for ever", which a deadline
// just passed would otherwise produce.
milliseconds left_until(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    while (true) {
        const int ready = ::poll(&entry, 1, static_cast<int>(left_until(deadline).count()));
        // Errors and hang-ups also make poll() return a positive count; the send or recv that
        // follows then reports them.
        if (ready > 0) return true;
        // A signal only interrupts the wait. The loop works out the remaining time afresh, so
        // interruptions do not extend the deadline.
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The status line's code ("HTTP/1.1 200 OK"), once it has come whole.
std::optional<int> status_of(std::string_view head) {
    const auto end = head.find("\r\n");
    // An unfinished line and an answer that is not HTTP/1.x look the same to the caller, which
    // reads on until its limit, a close or the deadline.
    if (end == std::string_view::npos || !head.starts_with("HTTP/1.")) return std::nullopt;
    const auto line = head.substr(0, end);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    // For "HTTP/1.1 503 Service Unavailable" the first blank is at index 8, so the three
    // characters from index 9 give 503.
    const auto code = text::parse_unsigned(line.substr(blank + 1, 3));
    if (!code || *code < 100 || *code > 599) return std::nullopt;
    return static_cast<int>(*code);
}

// Connecting, sending and receiving share the one deadline, so a slow connection leaves less time
// for the answer.
std::optional<int> exchange(const ListenAddress& server, Clock::time_point deadline) {
    const auto address = platform::first_address(probe_host(server.host), std::to_string(server.port), SOCK_STREAM);
    if (!address || !*address) return std::nullopt;
    const auto& storage = **address;
    const auto length = storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    auto connected = platform::connect_within(reinterpret_cast<const sockaddr*>(&storage),
                                              static_cast<socklen_t>(length), left_until(deadline));
    if (!connected) return std::nullopt;
    const int fd = connected->get();
    const auto host = probe_host(server.host);
    // An IPv6 address needs brackets in the Host header, or its colons would run into the port:
    // ::1 on port 8080 becomes [::1]:8080.
    const auto request = fmt::format("GET /api/health HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n\r\n",
                                     host.find(':') == std::string::npos ? host : "[" + host + "]", server.port);
    std::string_view unsent = request;
    while (!unsent.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return std::nullopt;
        const auto sent = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
        // EAGAIN and EINTR mean that nothing was sent this time, so the loop waits again.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the process.
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
        if (sent > 0) unsent.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string head;
    char buffer[kMaxStatusLine];
    while (head.size() < kMaxStatusLine) {
        if (const auto status = status_of(head)) return status;
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
        const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
        // The bytes received so far were already tested at the top of the loop, so a close here
        // means that no whole status line came.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
        if (got > 0) head.append(buffer, static_cast<std::size_t>(got));
    }
    // The last read can both complete the line and reach the size limit, which ends the loop
    // before its own test runs.
    return status_of(head);
}

std::string miss_text(const std::expected<int, std::string>& answer) {
    return answer ? fmt::format("GET /api/health answered {}", *answer) : answer.error();
}

}  // namespace

std::string probe_host(const std::string& listen_host) {
    if (listen_host == "0.0.0.0") return "127.0.0.1";
    if (listen_host == "::" || listen_host == "[::]") return "::1";
    return listen_host;
}

std::expected<int, std::string> ask_health(const ListenAddress& server, milliseconds timeout) {
    if (const auto status = exchange(server, Clock::now() + timeout)) return *status;
    return std::unexpected(fmt::format("no answer to GET /api/health within {} s",
                                       std::chrono::ceil<std::chrono::seconds>(timeout).count()));
}

HealthVerdict watch_health(const ListenAddress& server, const HealthWindow& window) {
    const auto start = Clock::now();
    HealthVerdict verdict;
    int missed = 0;
    // Start times are counted from the first request, not from the last answer, so slow answers do
    // not stretch the schedule. When a request overruns `every`, the next one starts at once.
    for (auto next = start;; next += window.every) {
        std::this_thread::sleep_until(next);
        const auto answer = ask_health(server, window.timeout);
        const bool served = answer && *answer == 200;
        // Stays true after a single answer of any status, so a server that answered 503 is told
        // apart from one that never answered.
        verdict.answered = verdict.answered || answer.has_value();
        // One 200 clears the run. With misses = 3, the sequence miss, miss, 200, miss, miss, miss
        // fails at the sixth request, not the fourth.
        missed = served ? 0 : missed + 1;
        if (missed >= window.misses) {
            verdict.failure = miss_text(answer);
            return verdict;
        }
        // The last request of the window must be answered: a server that just stopped serving
        // is not confirmed on the strength of its earlier answers.
        if (served && Clock::now() - start >= window.readiness) return verdict;
    }
}

}  // namespace brix::ota_apply
