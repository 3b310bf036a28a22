#include "services/branding/logo_installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace brix::branding {
namespace {

// Guards the logo files in every branding directory: held across an installation with its
// removal step and across a removal of the custom logo.
std::mutex& change_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string os_reason(int error) {
    return std::generic_category().message(error);
}

std::uint64_t wall_clock_nanoseconds(const Clock& clock) {
    const auto since_epoch = clock.system_now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The whole buffer written and on disk before the file is renamed into place, so a power loss
// cannot leave an empty or partial logo under the final name. Returns 0 or an errno value.
int write_durably(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Makes renames and deletions in the directory survive a power loss. Returns 0 or an errno value.
int sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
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

    const auto temporary = dir / fmt::format("sidebar-logo.{}.tmp", wall_clock_nanoseconds(clock));
    if (const int error = write_durably(temporary, candidate.bytes); error != 0) {
        return std::unexpected("write custom logo: " + os_reason(error));
    }

    const bool png = candidate.extension == "png";
    const auto target = dir / (png ? kPngLogoName : kJpegLogoName);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected("install custom logo: " + os_reason(errno));
    }

    const auto removed = remove_if_present(dir / (png ? kJpegLogoName : kPngLogoName));
    const int sync_error = sync_directory(dir);
    if (!removed) return std::unexpected("remove stale logo: " + removed.error());
    if (sync_error != 0) return std::unexpected("install custom logo: " + os_reason(sync_error));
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
