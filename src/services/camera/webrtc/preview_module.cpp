// The preview module's entry point (see preview_module.hpp); built into brix-preview.so only.
#include "services/camera/webrtc/preview_module.hpp"

#include "services/camera/webrtc/preview_session.hpp"

namespace brix::camera::webrtc {
namespace {

// Forwards to PreviewSession::open and converts the result to the LivePreview interface, so a
// caller needs no knowledge of the concrete session type.
class SessionFactory final : public PreviewFactory {
public:
    std::expected<std::shared_ptr<LivePreview>, std::string> open(const Clock& clock, RtpMirror& mirror,
                                                                  const RemoteOffer& offer,
                                                                  const DeviceEndpoints& device, std::string codec,
                                                                  std::string fmtp) const override {
        auto session = PreviewSession::open(clock, mirror, offer, device, std::move(codec), std::move(fmtp));
        if (!session) return std::unexpected(std::move(session.error()));
        return std::shared_ptr<LivePreview>(std::move(*session));
    }
};

}  // namespace
}  // namespace brix::camera::webrtc

// The name must match kPreviewFactorySymbol, and C linkage keeps it unmangled for the lookup.
extern "C" const brix::camera::webrtc::PreviewFactory* brix_preview_factory() {
    // Made on the first call; the caller gets a borrowed pointer and must not delete it.
    static const brix::camera::webrtc::SessionFactory factory;
    return &factory;
}
