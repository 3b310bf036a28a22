// The live connections of one server: it admits each under the connection caps (in total and
// per peer address), so a graceful stop can ask each to finish and learn when the last has gone.
// A connection keeps its place from accept to close, also after an upgrade hands it to a
// long-lived stream. Any thread may use it; its lock guards the set, the counts and the drain
// callback, and nothing is called while it is held except the callback, which must not come
// back here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brix::http {

// A connection the registry can ask to finish: an idle one closes at once, a busy one after
// its answer. Safe to call from any thread.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void shut_down() = 0;
    // Called once the server's threads have stopped: a connection still waiting for a later
    // answer lets go of what it waits on.
    virtual void abandon() {}
};

struct ConnectionCaps {
    std::size_t total = 4096;
    std::size_t per_address = 256;
};

class ConnectionRegistry {
public:
    explicit ConnectionRegistry(ConnectionCaps caps = {}) : caps_(caps) {}

    // Takes the connection in, or refuses it (false) when a cap is reached.
    bool add(const std::shared_ptr<Connection>& connection, const std::string& peer_address);
    // The successor (the stream an upgrade made of the connection) takes over its place.
    void hand_over(const Connection* connection, const std::shared_ptr<Connection>& successor);
    void remove(const Connection* connection);

    // Asks every connection, present and future, to finish; on_empty runs once, when none is left.
    void drain(std::function<void()> on_empty);
    // For a server whose threads have stopped: every connection abandons what it waits on.
    void abandon_all();

private:
    struct Entry {
        std::weak_ptr<Connection> connection;
        std::string peer_address;
    };

    const ConnectionCaps caps_;
    std::mutex mutex_;
    std::unordered_map<const Connection*, Entry> connections_;
    std::unordered_map<std::string, std::size_t> per_address_;
    bool draining_ = false;
    std::function<void()> on_empty_;
};

}  // namespace brix::http
