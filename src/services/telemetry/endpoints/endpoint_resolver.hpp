// The name lookups of the UDP endpoints given by host name, made on a thread of their own so
// that a slow resolver never holds up the link thread: each name is looked up when telemetry
// starts, every 30 s after, and soon after a send to it fails (at most one pass a second). The
// link thread sends to the address the last lookup gave; an address of a class no endpoint may
// point at (loopback, multicast, ...) is never used, and the endpoint counts errors meanwhile.
//
// Threads: the resolver thread runs run(); the link thread reads the destinations and asks for
// passes. Each destination's mutex guards only its address; the request flag is atomic.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clock/clock.hpp"

namespace brix::telemetry {

inline constexpr std::chrono::seconds kResolveEvery{30};
inline constexpr std::chrono::seconds kResolveGap{1};

// Asks the resolver thread for a pass; any thread.
class ResolveRequests {
public:
    // Cheap when a pass is already asked for.
    void ask();
    // Waits until asked, the period passed or a stop; clears the request.
    void wait(std::chrono::nanoseconds period, std::stop_token stop);

private:
    std::atomic<bool> asked_{false};
    std::mutex mutex_;  // orders ask's notification after wait's check
    std::condition_variable_any asked_changed_;
};

// Where one UDP endpoint's datagrams go: fixed for an address literal, the last lookup for a name.
class UdpDestination {
public:
    explicit UdpDestination(sockaddr_storage fixed) : address_(fixed) {}
    // A name, looked up for a socket of the family (an IPv6 socket takes IPv4 addresses mapped).
    UdpDestination(std::string host, std::string port, int family, std::shared_ptr<ResolveRequests> requests)
        : host_(std::move(host)), port_(std::move(port)), family_(family), requests_(std::move(requests)) {}

    std::optional<sockaddr_storage> current() const;
    // A send failed: a name is looked up again.
    void send_failed() const;

    // The resolver's side.
    void resolve();

private:
    mutable std::mutex mutex_;  // guards address_ of a name (a literal's is never written)
    std::optional<sockaddr_storage> address_;
    std::string host_;
    std::string port_;
    int family_ = AF_INET;
    std::shared_ptr<ResolveRequests> requests_;
    std::optional<std::string> last_outcome_;  // resolver thread only: logged when it changes
};

class EndpointResolver {
public:
    explicit EndpointResolver(const Clock& clock) : clock_(clock) {}

    // A destination for a name, before run() starts.
    std::shared_ptr<UdpDestination> add(std::string host, std::string port, int family);
    bool empty() const { return names_.empty(); }

    // The resolver thread's body; ends at the stop request.
    void run(std::stop_token stop);

private:
    const Clock& clock_;
    std::shared_ptr<ResolveRequests> requests_ = std::make_shared<ResolveRequests>();
    std::vector<std::shared_ptr<UdpDestination>> names_;
};

}  // namespace brix::telemetry
