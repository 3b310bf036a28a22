// The update transfer module's entry point (see update_transfer.hpp); built into brix-ota.so only.
#include "services/ota/update_transfer.hpp"

#include "services/ota/unpack_bundle.hpp"

namespace brix::ota {
namespace {

// Holds no state of its own: each override passes its arguments unchanged to a free function, so
// limits and errors are exactly what that function makes of them.
class ModuleTransfer final : public UpdateTransfer {
public:
    // Runs while the static below is constructed, so the HTTP client is set up before a caller can
    // hold the pointer.
    ModuleTransfer() { init_http_client(); }

    std::expected<void, std::string> get_streamed(const std::string& url, std::chrono::seconds limit,
                                                  std::uint64_t max_bytes, const BodySink& sink) const override {
        return http_get_streamed(url, limit, max_bytes, sink);
    }
    std::expected<std::string, std::string> get(const std::string& url, std::chrono::seconds limit,
                                                std::uint64_t max_bytes) const override {
        return http_get(url, limit, max_bytes);
    }
    std::expected<void, UpdateFailure> unpack(const std::filesystem::path& bundle,
                                              const std::filesystem::path& staging_dir,
                                              std::uint64_t max_bytes) const override {
        return unpack_bundle(bundle, staging_dir, max_bytes);
    }
};

}  // namespace
}  // namespace brix::ota

// C linkage keeps the name unmangled; it must stay equal to kUpdateTransferSymbol, by which the
// loader asks for it.
extern "C" const brix::ota::UpdateTransfer* brix_update_transfer() {
    // Built once, even under concurrent first calls; callers only borrow the pointer.
    static const brix::ota::ModuleTransfer transfer;
    return &transfer;
}
