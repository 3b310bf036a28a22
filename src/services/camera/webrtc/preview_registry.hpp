// The live preview sessions, at most 16 at a time: an offer reserves a place before it builds
// anything, and the session, once started, holds it until its thread ends. Ended sessions are
// dropped at the next reservation; destroying the registry stops and joins every session.
// Threads: any; mutex_ guards sessions_ and pending_, and is never held while a session runs
// anything but its own teardown.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brix::camera::webrtc {

class PreviewSession;

class PreviewRegistry {
public:
    static constexpr std::size_t kMaxSessions = 16;

    // A place for one session being built; given back when dropped unadopted.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class PreviewRegistry;
        explicit Reservation(PreviewRegistry* owner) : owner_(owner) {}
        PreviewRegistry* owner_;
    };

    PreviewRegistry() = default;
    ~PreviewRegistry();
    PreviewRegistry(const PreviewRegistry&) = delete;
    PreviewRegistry& operator=(const PreviewRegistry&) = delete;

    // Nothing when 16 sessions live or are being built.
    std::optional<Reservation> reserve();
    // The started session takes the reservation's place.
    void adopt(Reservation reservation, std::shared_ptr<PreviewSession> session);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<PreviewSession>> sessions_;
    std::size_t pending_ = 0;
};

}  // namespace brix::camera::webrtc
