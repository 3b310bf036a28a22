#include "http/connection_registry.hpp"

#include <utility>
#include <vector>

namespace brix::http {

void ConnectionRegistry::add(const std::shared_ptr<Connection>& connection) {
    bool draining = false;
    {
        std::lock_guard lock(mutex_);
        connections_.emplace(connection.get(), connection);
        draining = draining_;
    }
    if (draining) connection->shut_down();
}

void ConnectionRegistry::remove(const Connection* connection) {
    std::function<void()> on_empty;
    {
        std::lock_guard lock(mutex_);
        if (connections_.erase(connection) == 0) return;
        if (draining_ && connections_.empty()) on_empty = std::exchange(on_empty_, nullptr);
    }
    if (on_empty) on_empty();
}

void ConnectionRegistry::drain(std::function<void()> on_empty) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
        for (auto& [key, weak] : connections_)
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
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

}  // namespace brix::http
