// The boundary of the update's transfer stack: the HTTP client (libcurl with its TLS, SSH, LDAP
// and IDN dependencies) and the bundle reader (libarchive with its compressors and XML). That
// stack lives in a module beside the binary (brix-ota.so), loaded by the first manifest poll or
// install, so a server that never checks for an update never maps those libraries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/ota/http_get.hpp"
#include "services/ota/update_failure.hpp"

namespace brix::ota {

// What the module does for the update service: http_get.hpp and unpack_bundle.hpp, as they say.
class UpdateTransfer {
public:
    virtual ~UpdateTransfer() = default;

    virtual std::expected<void, std::string> get_streamed(const std::string& url, std::chrono::seconds limit,
                                                          std::uint64_t max_bytes, const BodySink& sink) const = 0;
    virtual std::expected<std::string, std::string> get(const std::string& url, std::chrono::seconds limit,
                                                        std::uint64_t max_bytes) const = 0;
    virtual std::expected<void, UpdateFailure> unpack(const std::filesystem::path& bundle,
                                                      const std::filesystem::path& staging_dir,
                                                      std::uint64_t max_bytes) const = 0;
};

inline constexpr std::string_view kUpdateTransferModuleFile = "brix-ota.so";
inline constexpr const char* kUpdateTransferSymbol = "brix_update_transfer";

// The module beside the running binary, loaded on the first call and kept; a failed load is
// tried again at the next. Error: "load {path}: {reason}". Threads: any.
std::expected<const UpdateTransfer*, std::string> update_transfer();

}  // namespace brix::ota
