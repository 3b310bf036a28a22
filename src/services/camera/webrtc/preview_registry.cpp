/*
 * Enforces the session limit by counting adopted sessions and open reservations together under one
 * mutex. A place either moves from pending_ to sessions_ in adopt or is given back by the
 * Reservation's destructor.
 */
#include "services/camera/webrtc/preview_registry.hpp"

#include <algorithm>

namespace brix::camera::webrtc {

PreviewRegistry::Reservation::~Reservation() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    --owner_->pending_;
}

PreviewRegistry::~PreviewRegistry() {
    std::vector<std::shared_ptr<LivePreview>> sessions;
    {
        std::lock_guard lock(mutex_);
        sessions.swap(sessions_);
    }
    // Stops are requested from all sessions first, so they wind down side by side before the
    // vector's destruction waits for them.
    for (const auto& session : sessions) session->request_stop();
}

std::optional<PreviewRegistry::Reservation> PreviewRegistry::reserve() {
    // Ended sessions are dropped (their threads joined) after the lock is released.
    std::vector<std::shared_ptr<LivePreview>> ended;
    std::optional<Reservation> reservation;
    {
        std::lock_guard lock(mutex_);
        const auto live =
            std::partition(sessions_.begin(), sessions_.end(), [](const auto& session) { return !session->ended(); });
        ended.assign(std::make_move_iterator(live), std::make_move_iterator(sessions_.end()));
        sessions_.erase(live, sessions_.end());
        // 14 sessions and 2 reservations already make 16, so a further request gets nothing.
        if (sessions_.size() + pending_ < kMaxSessions) {
            ++pending_;
            reservation.emplace(Reservation(this));
        }
    }
    return reservation;
}

void PreviewRegistry::adopt(Reservation reservation, std::shared_ptr<LivePreview> session) {
    std::lock_guard lock(mutex_);
    // Disarms the parameter's destructor, which would otherwise decrement pending_ a second time.
    reservation.owner_ = nullptr;
    --pending_;
    sessions_.push_back(std::move(session));
}

}  // namespace brix::camera::webrtc
