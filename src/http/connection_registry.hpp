// The live connections of one server, so a graceful stop can ask each to finish and learn when
// the last has gone. Any thread may use it; its lock guards the set and the drain callback, and
// nothing is called while it is held except the callback, which must not come back here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace brix::http {

// A connection the registry can ask to finish: an idle one closes at once, a busy one after
// its answer. Safe to call from any thread.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void shut_down() = 0;
};

class ConnectionRegistry {
public:
    void add(const std::shared_ptr<Connection>& connection);
    void remove(const Connection* connection);

    // Asks every connection, present and future, to finish; on_empty runs once, when none is left.
    void drain(std::function<void()> on_empty);

private:
    std::mutex mutex_;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
    bool draining_ = false;
    std::function<void()> on_empty_;
};

}  // namespace brix::http
