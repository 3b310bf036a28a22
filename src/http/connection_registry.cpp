/*
 * Keeps one entry for each live connection and, beside it, counts and idle lists for each client,
 * which decide whose place is taken when the total is reached. An entry is counted on arrival,
 * moves between idle and busy or to another client, and is uncounted once, on release, shedding or
 * removal, whichever comes first. Everything shared changes under one mutex. Connections to be
 * told something are collected as strong pointers and called after it is released, so they may
 * call back in.
 */
#include "http/connection_registry.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/free_memory.hpp"
#include "text/ip_address.hpp"

namespace brix::http {

namespace {

// A peak this high grew the heap by some megabytes of connection buffers.
constexpr std::size_t kFloodPeak = 512;

// The idle array has two lists, so a released place must not be used as an index; callers pass
// entries that still hold a place.
std::size_t index_of(auto place) {
    return static_cast<std::size_t>(place);
}

}  // namespace

// Text that does not parse as an address is its own key. For IPv6 the first eight bytes are
// printed with leading zeros, so different spellings within one /64 give the same key.
std::string ConnectionRegistry::client_of(std::string_view peer_address) {
    const auto address = text::IpAddress::parse(peer_address);
    if (!address || address->is_v4()) return std::string(peer_address);
    if (address->is_v4_mapped()) return text::IpAddress::v4(*address->carried_v4()).to_string();
    const auto& bytes = address->v6_bytes();
    return fmt::format("{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}::/64", bytes[0], bytes[1], bytes[2],
                       bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

void ConnectionRegistry::count(Entry& entry) {
    auto& from_client = per_client_[entry.client];
    ++from_client.counted;
    ++counted_;
    if (entry.place == Place::kWithoutSession) {
        ++from_client.without_session;
        ++without_session_;
    }
}

// Does nothing on a released entry, which lets removal follow a release or a shed without counting
// down twice. The idle list is left first, because it is found through the place and the client's
// counts, both of which may go below.
void ConnectionRegistry::uncount(Entry& entry) {
    if (entry.place == Place::kReleased) return;
    leave_idle(entry);
    const auto from_client = per_client_.find(entry.client);
    if (entry.place == Place::kWithoutSession) {
        --without_session_;
        --from_client->second.without_session;
    }
    --counted_;
    // The client's counts go with its last counted connection, and any reference to them ends
    // here.
    if (--from_client->second.counted == 0) per_client_.erase(from_client);
    entry.place = Place::kReleased;
}

void ConnectionRegistry::leave_idle(Entry& entry) {
    if (!entry.idle_at) return;
    per_client_.at(entry.client).idle[index_of(entry.place)].erase(*entry.idle_at);
    entry.idle_at.reset();
}

// Gives back the place even when the connection itself has already expired and the result is null,
// so the caller must look at the count, not the pointer.
std::shared_ptr<Connection> ConnectionRegistry::take_idle(Place place) {
    const auto held = [place](const ClientCounts& counts) {
        return place == Place::kWithoutSession ? counts.without_session : counts.counted - counts.without_session;
    };
    // A proxy's address stands for many clients: its connections go last.
    const auto before = [&](const ClientCounts& a, const ClientCounts& b) {
        // Between two non-proxies the larger holding goes first: three places without a session
        // beat two, whatever else the second client holds.
        return a.proxy != b.proxy ? b.proxy : held(a) > held(b);
    };
    const ClientCounts* from = nullptr;
    for (const auto& [name, counts] : per_client_) {
        if (!counts.idle[index_of(place)].empty() && (!from || before(counts, *from))) from = &counts;
    }
    if (!from) return nullptr;
    // Connections join at the back when they turn idle, so the front has waited longest. uncount
    // may erase the counts that from points to; the entry stays in the set.
    auto& entry = connections_.at(from->idle[index_of(place)].front());
    uncount(entry);
    return entry.connection.lock();
}

bool ConnectionRegistry::add(const std::shared_ptr<Connection>& connection, const std::string& peer_address,
                             bool proxy) {
    std::vector<std::shared_ptr<Connection>> shed;
    bool draining = false;
    // The client outside the lock: every accept waits on it.
    Entry entry{connection, client_of(peer_address), Place::kWithoutSession, std::nullopt};
    {
        std::lock_guard lock(mutex_);
        const auto took_idle = [&](Place place) {
            const std::size_t before = counted_;
            if (auto idle = take_idle(place)) shed.push_back(std::move(idle));
            return counted_ < before;
        };
        // Every place taken: the newcomer's comes from an idle one, one without a session first.
        if (counted_ >= caps_.total && !took_idle(Place::kWithoutSession) && !took_idle(Place::kWithSession))
            return false;

        auto& added = connections_.emplace(connection.get(), std::move(entry)).first->second;
        count(added);
        auto& from_client = per_client_.at(added.client);
        // Once set, the proxy mark stays until the client's last counted connection goes and its
        // counts are erased.
        from_client.proxy = from_client.proxy || proxy;
        added.idle_at = from_client.idle[index_of(added.place)].insert(from_client.idle[index_of(added.place)].end(),
                                                                       connection.get());
        peak_ = std::max(peak_, connections_.size());
        draining = draining_;
    }
    for (auto& idle : shed) idle->shed();
    if (draining) connection->shut_down();
    return true;
}

// An empty forwarded name leaves the connection counted against its present client, which may be
// one named by an earlier head.
void ConnectionRegistry::busy(const Connection* connection, std::string_view forwarded_for) {
    const auto client = forwarded_for.empty() ? std::string() : client_of(forwarded_for);
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end() || found->second.place == Place::kReleased) return;
    auto& entry = found->second;
    leave_idle(entry);
    if (client.empty() || client == entry.client) return;
    const auto place = entry.place;
    // uncount marks the entry released, so the place is saved before and restored after; count
    // reads it to know whether to add to the connections without a session.
    uncount(entry);
    entry.client = client;
    entry.place = place;
    count(entry);
}

void ConnectionRegistry::idle(const Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    // A connection already idle keeps its position, so repeated calls do not make it look freshly
    // idle.
    if (found == connections_.end() || found->second.place == Place::kReleased || found->second.idle_at) return;
    auto& entry = found->second;
    auto& idle = per_client_.at(entry.client).idle[index_of(entry.place)];
    entry.idle_at = idle.insert(idle.end(), connection);
}

void ConnectionRegistry::prove(const Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end() || found->second.place != Place::kWithoutSession) return;
    auto& entry = found->second;
    const bool was_idle = entry.idle_at.has_value();
    // It must leave the old list while the place still names it. If it was idle it joins the back
    // of the other list; the total counts do not change, as the connection keeps its place.
    leave_idle(entry);
    auto& from_client = per_client_.at(entry.client);
    --without_session_;
    --from_client.without_session;
    entry.place = Place::kWithSession;
    if (was_idle) {
        auto& idle = from_client.idle[index_of(entry.place)];
        entry.idle_at = idle.insert(idle.end(), connection);
    }
}

// The entry stays in the set, so a drain still waits for the connection to be removed.
void ConnectionRegistry::release(const Connection* connection) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connection); found != connections_.end()) uncount(found->second);
}

void ConnectionRegistry::hand_over(const Connection* connection, const std::shared_ptr<Connection>& successor) {
    bool draining = false;
    {
        std::lock_guard lock(mutex_);
        // Moving the map node keeps the client, the place and the counts as they are; just the key
        // and the weak pointer change.
        auto node = connections_.extract(connection);
        if (node.empty()) return;
        // A stream is never idle: it holds its place for as long as it is open.
        leave_idle(node.mapped());
        node.key() = successor.get();
        node.mapped().connection = successor;
        connections_.insert(std::move(node));
        draining = draining_;
    }
    // A drain that ran before the handover asked the old connection, so the successor has to be
    // asked here.
    if (draining) successor->shut_down();
}

void ConnectionRegistry::remove(const Connection* connection) {
    std::function<void()> on_empty;
    bool flood_ended = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        uncount(found->second);
        connections_.erase(found);
        // Taking the callback out under the lock makes it run once.
        if (draining_ && connections_.empty()) on_empty = std::exchange(on_empty_, nullptr);
        if (peak_ >= kFloodPeak && connections_.size() * 4 <= peak_) {
            flood_ended = true;
            // With a peak of 600 this is reached at 150 connections. The peak then restarts at
            // 150, so memory is not given back again until the set has grown to kFloodPeak once
            // more.
            peak_ = connections_.size();
        }
    }
    if (flood_ended) platform::give_back_free_memory();
    if (on_empty) on_empty();
}

ConnectionRegistry::Counts ConnectionRegistry::counts() {
    std::lock_guard lock(mutex_);
    return {.counted = counted_, .without_session = without_session_};
}

void ConnectionRegistry::drain(std::function<void()> on_empty) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        // The flag and the list are taken under one lock: a connection added earlier is in the
        // list, and one added later sees the flag in add.
        draining_ = true;
        for (auto& [key, entry] : connections_)
            if (auto connection = entry.connection.lock()) live.push_back(std::move(connection));
        if (connections_.empty()) {
            on_empty_ = nullptr;
        } else {
            on_empty_ = std::move(on_empty);
            // A moved-from function may still hold something, so it is cleared; the call at the
            // end is for a set that was already empty.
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
