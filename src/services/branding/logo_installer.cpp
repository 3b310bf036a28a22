#include "services/branding/logo_installer.hpp"

#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_write.hpp"

namespace brix::branding {
namespace {

// Guards the logo files in every branding directory: held across an installation with its
// removal step and across a removal of the custom logo.
std::mutex& change_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::uint64_t wall_clock_nanoseconds(const Clock& clock) {
    const auto since_epoch = clock.system_now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Deletes the file when the path exists (links followed); an empty text on success.
std::expected<void, std::string> remove_if_present(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    if (!std::filesystem::remove(file, ec) && ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace

std::expected<BrandingInfo, std::string> install_logo(const std::filesystem::path& dir, const LogoCandidate& candidate,
                                                      const Clock& clock) {
    const std::lock_guard lock(change_mutex());

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("create branding dir: " + ec.message());

    const bool png = candidate.extension == "png";
    const auto target = dir / (png ? kPngLogoName : kJpegLogoName);
    // The whole image is on disk before the rename, so a power cut cannot leave an empty or
    // partial logo under the final name.
    const std::string_view bytes(reinterpret_cast<const char*>(candidate.bytes.data()), candidate.bytes.size());
    const auto written = platform::write_file(
        target, bytes, {.replace_through = fmt::format("sidebar-logo.{}.tmp", wall_clock_nanoseconds(clock))});
    if (!written) {
        return std::unexpected((written.error().at_rename() ? "install custom logo: " : "write custom logo: ") +
                               written.error().error.message());
    }

    const auto removed = remove_if_present(dir / (png ? kJpegLogoName : kPngLogoName));
    const auto synced = platform::sync_directory(dir);
    if (!removed) return std::unexpected("remove stale logo: " + removed.error());
    if (!synced) return std::unexpected("install custom logo: " + synced.error().message());
    return branding_info(dir);
}

std::expected<BrandingInfo, std::string> remove_custom_logo(const std::filesystem::path& dir) {
    const std::lock_guard lock(change_mutex());
    for (const auto name : {kPngLogoName, kJpegLogoName}) {
        if (auto removed = remove_if_present(dir / name); !removed) {
            return std::unexpected("remove custom logo: " + removed.error());
        }
    }
    return branding_info(dir);
}

}  // namespace brix::branding
