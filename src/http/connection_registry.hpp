// The live connections of one server: it holds each to the connection caps, so that clients
// nobody has signed in on cannot take the places of those who have, and so a graceful stop can
// ask each to finish and learn when the last has gone. A connection keeps its entry from accept
// to close, also after an upgrade hands it to a long-lived stream; its place in the caps is
// given back early when its client left while its answer is still being awaited.
//
// A connection is judged by what it does, not refused for what it might do: every new one is
// taken in, and when every place is taken the registry closes one that holds a place doing
// nothing (waiting: between requests, or for the rest of a head or a body) for the newcomer. It
// closes those no request with a session was admitted on first (fresh ones, those on public
// routes, a trusted-network peer's without credentials), so whoever floods the server without a
// session cannot keep a place from one who signed in; of those, the longest idle of the client
// holding the most, a proxy's own last. Only when no place is idle is a newcomer refused. When
// a flood ends (the count falls to a quarter of a peak of many), the heap's free memory is given
// back to the system. Any thread may use it; its lock guards the set, the counts, the idle lists
// and the drain callback, and nothing is called while it is held but the callback, which must
// not come back here.
//
// A connection's place, from accept to close:
//
//   without session ──prove()──► with session
//          │                         │
//          └──release() or shed──────┴──► released (still in the set, no longer counted)
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brix::http {

// A connection the registry can ask to finish. Safe to call from any thread.
class Connection {
public:
    virtual ~Connection() = default;
    // An idle one closes at once, a busy one after its answer.
    virtual void shut_down() = 0;
    // Its place was taken back while it waited (for a head, or the rest of a body): it closes
    // without answering, or, when its request has just come whole, after that one answer.
    virtual void shed() { shut_down(); }
    // Called once the server's threads have stopped: a connection still waiting for a later
    // answer lets go of what it waits on.
    virtual void abandon() {}
};

struct ConnectionCaps {
    // Each connection holds a descriptor and its buffers; the descriptor limit may lower this.
    std::size_t total = 4096;
};

class ConnectionRegistry {
public:
    explicit ConnectionRegistry(ConnectionCaps caps = {}) : caps_(caps) {}

    // Takes the connection in, without a session and idle until its first head arrives,
    // closing idle connections where its place must come from them; false (refused) when every
    // place is taken and none can be closed. A proxy's own address stands for the clients behind
    // it, which are counted once their heads name them: its connections are closed last.
    bool add(const std::shared_ptr<Connection>& connection, const std::string& peer_address, bool proxy = false);
    // A head (or a whole body) has arrived: the connection is busy, and counted from now on
    // against the client a proxy forwarded it for, when one is named.
    void busy(const Connection* connection, std::string_view forwarded_for = {});
    // The connection waits for its next head, or for the rest of a body.
    void idle(const Connection* connection);
    // A request with a session was admitted on the connection: it leaves the places without one.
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
        std::size_t without_session = 0;
    };
    Counts counts();

    // The client that the caps count an address against: an IPv4 address (also one written as
    // IPv4-mapped IPv6) by itself, an IPv6 address by its /64, which one host holds whole.
    static std::string client_of(std::string_view peer_address);

private:
    enum class Place { kWithoutSession, kWithSession, kReleased };
    using IdleList = std::list<const Connection*>;
    struct ClientCounts {
        std::size_t counted = 0;
        std::size_t without_session = 0;
        bool proxy = false;
        // Its idle connections of each place (indexed by Place), longest idle first.
        std::array<IdleList, 2> idle;
    };
    struct Entry {
        std::weak_ptr<Connection> connection;
        std::string client;
        Place place = Place::kWithoutSession;
        std::optional<IdleList::iterator> idle_at;
    };

    // All under the lock. count adds the entry to its client's counts; uncount gives back what
    // it counts and leaves it released.
    void count(Entry& entry);
    void uncount(Entry& entry);
    void leave_idle(Entry& entry);
    // Takes back the place of the longest idle connection of the place given, from the client
    // holding the most of that place with one idle (a proxy last); what was taken back is to be
    // shed once the lock is released.
    std::shared_ptr<Connection> take_idle(Place place);

    const ConnectionCaps caps_;
    std::mutex mutex_;
    std::unordered_map<const Connection*, Entry> connections_;
    std::unordered_map<std::string, ClientCounts> per_client_;
    std::size_t counted_ = 0;
    std::size_t without_session_ = 0;
    // The most connections held at once since the heap was last given back.
    std::size_t peak_ = 0;
    bool draining_ = false;
    std::function<void()> on_empty_;
};

}  // namespace brix::http
