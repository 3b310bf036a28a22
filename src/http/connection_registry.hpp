// The live connections of one server: it admits each under the connection caps, so that clients
// nobody has signed in on cannot take the places of those who have, and so a graceful stop can
// ask each to finish and learn when the last has gone. A connection keeps its entry from accept
// to close, also after an upgrade hands it to a long-lived stream; its place in the caps is
// given back early when its client left while its answer is still being awaited. Any thread may
// use it; its lock guards the set, the counts and the drain callback, and nothing is called
// while it is held except the callback, which must not come back here.
//
// A connection's place, from accept to close:
//
//   unproven ──prove()──► proven
//      │                    │
//      └──────release()─────┴──► released (still in the set, no longer counted)
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    // Each connection holds a descriptor and its buffers; the descriptor limit may lower this.
    std::size_t total = 4096;
    // One client address may not take every place, not even with a session.
    std::size_t per_address = 256;
    // Connections that have not shown a session or a trusted address yet: fresh ones, those on
    // public routes, those still sending their first head. An eighth of the total, so however
    // such a flood is made, the rest stays for connections with a session.
    std::size_t unproven = 512;
    // Of those, per client address: a browser opens six at once to load the interface, and at
    // eight it takes 64 addresses to fill the unproven places.
    std::size_t unproven_per_address = 8;
};

class ConnectionRegistry {
public:
    explicit ConnectionRegistry(ConnectionCaps caps = {}) : caps_(caps) {}

    // Takes the connection in, as unproven unless its peer is trusted already, or refuses it
    // (false) when a cap is reached.
    bool add(const std::shared_ptr<Connection>& connection, const std::string& peer_address, bool trusted = false);
    // A request on the connection was admitted with a session or from a trusted network: it no
    // longer counts against the unproven places.
    void prove(const Connection* connection);
    // The client went away while the connection waits for its answer: its place is free, and
    // the connection stays in the set until it ends, so a stop still waits for it.
    void release(const Connection* connection);
    // The successor (the stream an upgrade made of the connection) takes over its place.
    void hand_over(const Connection* connection, const std::shared_ptr<Connection>& successor);
    void remove(const Connection* connection);

    // Asks every connection, present and future, to finish; on_empty runs once, when none is left.
    void drain(std::function<void()> on_empty);
    // For a server whose threads have stopped: every connection abandons what it waits on.
    void abandon_all();

    // What the caps count at one instant; for tests and benchmarks.
    struct Counts {
        std::size_t counted = 0;
        std::size_t unproven = 0;
    };
    Counts counts();

    // The client that the caps count an address against: an IPv4 address (also one written as
    // IPv4-mapped IPv6) by itself, an IPv6 address by its /64, which one host holds whole.
    static std::string client_of(std::string_view peer_address);

private:
    enum class Place { kUnproven, kProven, kReleased };
    struct Entry {
        std::weak_ptr<Connection> connection;
        std::string client;
        Place place = Place::kUnproven;
    };
    struct ClientCounts {
        std::size_t counted = 0;
        std::size_t unproven = 0;
    };

    // Gives back what the entry counts, under the lock.
    void uncount(Entry& entry);

    const ConnectionCaps caps_;
    std::mutex mutex_;
    std::unordered_map<const Connection*, Entry> connections_;
    std::unordered_map<std::string, ClientCounts> per_client_;
    std::size_t counted_ = 0;
    std::size_t unproven_ = 0;
    bool draining_ = false;
    std::function<void()> on_empty_;
};

}  // namespace brix::http
