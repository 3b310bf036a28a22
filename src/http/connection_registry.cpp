#include "http/connection_registry.hpp"

#include <utility>
#include <vector>

namespace brix::http {

bool ConnectionRegistry::add(const std::shared_ptr<Connection>& connection, const std::string& peer_address) {
    bool draining = false;
    {
        std::lock_guard lock(mutex_);
        if (connections_.size() >= caps_.total) return false;
        auto& from_address = per_address_[peer_address];
        if (from_address >= caps_.per_address) return false;
        ++from_address;
        connections_.emplace(connection.get(), Entry{connection, peer_address});
        draining = draining_;
    }
    if (draining) connection->shut_down();
    return true;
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
        const auto from_address = per_address_.find(found->second.peer_address);
        if (--from_address->second == 0) per_address_.erase(from_address);
        connections_.erase(found);
        if (draining_ && connections_.empty()) on_empty = std::exchange(on_empty_, nullptr);
    }
    if (on_empty) on_empty();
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
