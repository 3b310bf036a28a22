/*
 * Keeps the address behind each UDP endpoint name current. A pass looks up the names in turn,
 * judges each answer and stores an address or nothing for current() to return. send_failed() asks
 * for an earlier pass through the one ResolveRequests that the names share with run(). Names must
 * be added before run() starts, because names_ has no lock.
 */
#include "services/telemetry/endpoints/endpoint_resolver.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/name_lookup.hpp"
#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/link/socket_address.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// An IPv4 address as a dual-stack IPv6 socket sends to it.
sockaddr_storage mapped(const sockaddr_storage& v4_address) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(v4_address);
    sockaddr_storage storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = v4.sin_port;
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, sizeof v4.sin_addr);
    return storage;
}

}  // namespace

void ResolveRequests::ask() {
    if (asked_.exchange(true)) return;
    // Without the lock the notification could fall between the waiter's check and its sleep, and
    // be lost until the period ends.
    std::lock_guard lock(mutex_);
    asked_changed_.notify_one();
}

void ResolveRequests::wait(std::chrono::nanoseconds period, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    asked_changed_.wait_for(lock, stop, period, [&] { return asked_.load(); });
    // A request made while a pass runs stays set, so the next wait returns at once.
    asked_.store(false);
}

std::optional<sockaddr_storage> UdpDestination::current() const {
    // A literal is never looked up, so its address never changes: no lock on every send.
    if (!requests_) return address_;
    std::lock_guard lock(mutex_);
    return address_;
}

void UdpDestination::send_failed() const {
    if (requests_) requests_->ask();
}

void UdpDestination::resolve() {
    // An IPv4 socket can use IPv4 answers alone; an IPv6 socket takes either family, with IPv4
    // mapped below.
    const auto found = platform::first_address(host_, port_, SOCK_DGRAM, family_ == AF_INET6 ? AF_UNSPEC : AF_INET);
    std::optional<sockaddr_storage> address;
    std::string outcome;
    if (!found || !*found) {
        outcome = found ? "no addresses to send data to" : found.error();
    } else {
        const auto& first = **found;
        if (const auto refused = refused_address(first)) {
            outcome = fmt::format("{} refused: {}", socket_address_text(first), refused->message);
        } else {
            outcome = socket_address_text(first);
            address = first.ss_family == AF_INET && family_ == AF_INET6 ? mapped(first) : first;
        }
    }
    // A name that fails the same way on each pass is logged once. The first outcome is logged too,
    // as last_outcome_ starts empty.
    if (outcome != last_outcome_) {
        if (address) {
            telemetry_log()->debug("UDP endpoint {}:{} resolved: {}", host_, port_, outcome);
        } else {
            telemetry_log()->warn("UDP endpoint {}:{} not sent to: {}", host_, port_, outcome);
        }
        last_outcome_ = std::move(outcome);
    }
    // Locked for the assignment alone, so current() does not wait for a lookup. A failed or
    // refused lookup clears the earlier address.
    std::lock_guard lock(mutex_);
    address_ = address;
}

std::shared_ptr<UdpDestination> EndpointResolver::add(std::string host, std::string port, int family) {
    auto destination = std::make_shared<UdpDestination>(std::move(host), std::move(port), family, requests_);
    names_.push_back(destination);
    return destination;
}

void EndpointResolver::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        for (const auto& name : names_) name->resolve();
        // A request cannot shorten this first second; it can end the 29 s wait after it. Constant
        // send failures therefore cause at most one pass a second.
        if (!clock_.wait_for(kResolveGap, stop)) return;
        requests_->wait(kResolveEvery - kResolveGap, stop);
    }
}

}  // namespace brix::telemetry
