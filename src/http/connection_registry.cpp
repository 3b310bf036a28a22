#include "http/connection_registry.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/ip_address.hpp"

namespace brix::http {

std::string ConnectionRegistry::client_of(std::string_view peer_address) {
    const auto address = text::IpAddress::parse(peer_address);
    if (!address || address->is_v4()) return std::string(peer_address);
    if (address->is_v4_mapped()) return text::IpAddress::v4(*address->carried_v4()).to_string();
    const auto& bytes = address->v6_bytes();
    return fmt::format("{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}::/64", bytes[0], bytes[1], bytes[2],
                       bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

bool ConnectionRegistry::add(const std::shared_ptr<Connection>& connection, const std::string& peer_address,
                             bool trusted) {
    bool draining = false;
    auto client = client_of(peer_address);  // outside the lock: every accept waits on it
    {
        std::lock_guard lock(mutex_);
        if (counted_ >= caps_.total || (!trusted && unproven_ >= caps_.unproven)) return false;
        auto& from_client = per_client_[client];
        if (from_client.counted >= caps_.per_address ||
            (!trusted && from_client.unproven >= caps_.unproven_per_address)) {
            if (from_client.counted == 0) per_client_.erase(client);
            return false;
        }
        ++from_client.counted;
        ++counted_;
        if (!trusted) {
            ++from_client.unproven;
            ++unproven_;
        }
        connections_.emplace(connection.get(),
                             Entry{connection, std::move(client), trusted ? Place::kProven : Place::kUnproven});
        draining = draining_;
    }
    if (draining) connection->shut_down();
    return true;
}

void ConnectionRegistry::uncount(Entry& entry) {
    if (entry.place == Place::kReleased) return;
    const auto from_client = per_client_.find(entry.client);
    if (entry.place == Place::kUnproven) {
        --unproven_;
        --from_client->second.unproven;
    }
    --counted_;
    if (--from_client->second.counted == 0) per_client_.erase(from_client);
    entry.place = Place::kReleased;
}

void ConnectionRegistry::prove(const Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end() || found->second.place != Place::kUnproven) return;
    --unproven_;
    --per_client_.at(found->second.client).unproven;
    found->second.place = Place::kProven;
}

void ConnectionRegistry::release(const Connection* connection) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connection); found != connections_.end()) uncount(found->second);
}

void ConnectionRegistry::hand_over(const Connection* connection, const std::shared_ptr<Connection>& successor) {
    bool draining = false;
    {
        std::lock_guard lock(mutex_);
        auto node = connections_.extract(connection);
        if (node.empty()) return;
        node.key() = successor.get();
        node.mapped().connection = successor;
        connections_.insert(std::move(node));
        draining = draining_;
    }
    if (draining) successor->shut_down();
}

void ConnectionRegistry::remove(const Connection* connection) {
    std::function<void()> on_empty;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        uncount(found->second);
        connections_.erase(found);
        if (draining_ && connections_.empty()) on_empty = std::exchange(on_empty_, nullptr);
    }
    if (on_empty) on_empty();
}

ConnectionRegistry::Counts ConnectionRegistry::counts() {
    std::lock_guard lock(mutex_);
    return {.counted = counted_, .unproven = unproven_};
}

void ConnectionRegistry::drain(std::function<void()> on_empty) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
        for (auto& [key, entry] : connections_)
            if (auto connection = entry.connection.lock()) live.push_back(std::move(connection));
        if (connections_.empty()) {
            on_empty_ = nullptr;
        } else {
            on_empty_ = std::move(on_empty);
            on_empty = nullptr;
        }
    }
    for (auto& connection : live) connection->shut_down();
    if (on_empty) on_empty();
}

void ConnectionRegistry::abandon_all() {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, entry] : connections_)
            if (auto connection = entry.connection.lock()) live.push_back(std::move(connection));
    }
    for (auto& connection : live) connection->abandon();
}

}  // namespace brix::http
