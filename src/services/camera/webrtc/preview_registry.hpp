// The live preview sessions, at most 16 at a time: an offer reserves a place before it builds
// anything, and the session, once started, holds it until its thread ends. Ended sessions are
// dropped at the next reservation; destroying the registry stops and joins every session.
// Threads: any; mutex_ guards sessions_ and pending_, and is never held while a session runs
// anything but its own teardown. The sessions come from the preview module, loaded on the first
// offer that needs one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "services/camera/webrtc/preview_module_loader.hpp"

namespace brix::camera::webrtc {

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

    explicit PreviewRegistry(std::filesystem::path module = preview_module_beside_binary())
        : module_(std::move(module)) {}
    ~PreviewRegistry();
    PreviewRegistry(const PreviewRegistry&) = delete;
    PreviewRegistry& operator=(const PreviewRegistry&) = delete;

    // Nothing when 16 sessions live or are being built.
    std::optional<Reservation> reserve();
    // The started session takes the reservation's place.
    void adopt(Reservation reservation, std::shared_ptr<LivePreview> session);

    // What opens sessions; the error names the module and why it could not be loaded.
    std::expected<const PreviewFactory*, std::string> factory() { return module_.factory(); }

private:
    PreviewModuleLoader module_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<LivePreview>> sessions_;
    std::size_t pending_ = 0;
};

}  // namespace brix::camera::webrtc
