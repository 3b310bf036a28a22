/*
 * Looks at a node through separate calls: the link's own text, the fully resolved path, the node's
 * type and whether anything is at the end of its links. A question without an answer gives null or
 * false in its own field, so a dangling link still shows its target. Lookups go through paths.at,
 * and device_real_path takes the sysroot off again.
 */
#include "services/system/reports/serial_device_report.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "json/sorted_object.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

constexpr std::array<std::string_view, 5> kSerialAliases{"/dev/serial0", "/dev/serial1", "/dev/ttyS0", "/dev/ttyAMA0",
                                                         "/dev/ttyS4"};

boost::json::value path_text(std::string_view bytes) {
    return boost::json::string(text::to_valid_utf8(bytes));
}

boost::json::value link_target_of(const std::filesystem::path& node) {
    std::array<char, PATH_MAX> target{};
    const auto length = ::readlink(node.c_str(), target.data(), target.size());
    // readlink adds no terminating null and cuts a long target silently, so a result that fills
    // the buffer counts as unknown. A node that is not a link fails here too and gives null.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return nullptr;
    return path_text(std::string_view(target.data(), static_cast<std::size_t>(length)));
}

std::optional<std::string> real_path_of(const std::filesystem::path& node) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter. It
    // fails when any part of the path is missing, a link's target included.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(node.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The canonical path as the device names it: a sysroot in front is not part of it.
boost::json::value device_real_path(const Paths& paths, const std::filesystem::path& node) {
    auto resolved = real_path_of(node);
    if (!resolved) return nullptr;
    if (!paths.sysroot().empty()) {
        // The root is resolved as well, since it may itself lie behind a link. The "/" test guards
        // against a mere common beginning: under the root /tmp/sys, /tmp/sys/dev/ttyS0 becomes
        // /dev/ttyS0, while /tmp/system/dev/ttyS0 is left whole.
        if (const auto root = real_path_of(paths.sysroot()); root && resolved->starts_with(*root) &&
                                                             resolved->size() > root->size() &&
                                                             (*resolved)[root->size()] == '/') {
            resolved->erase(0, root->size());
        }
    }
    return path_text(*resolved);
}

bool exists_following_links(const std::filesystem::path& node) {
    struct stat info {};
    return ::stat(node.c_str(), &info) == 0;
}

// lstat does not follow links, so a link is a "symlink" here even when it leads to a character
// device.
boost::json::value kind_of(const std::filesystem::path& node) {
    struct stat info {};
    if (::lstat(node.c_str(), &info) != 0) return nullptr;
    if (S_ISCHR(info.st_mode)) return "char_device";
    if (S_ISDIR(info.st_mode)) return "directory";
    if (S_ISREG(info.st_mode)) return "file";
    if (S_ISLNK(info.st_mode)) return "symlink";
    return "other";
}

}  // namespace

boost::json::array serial_aliases(const Paths& paths) {
    boost::json::array aliases;
    for (const auto alias : kSerialAliases) {
        const auto node = paths.at(alias);
        const bool exists = exists_following_links(node);
        auto target = link_target_of(node);
        aliases.emplace_back(json::sorted_object({
            {"exists", exists},
            {"path", boost::json::string(alias)},
            {"resolved", device_real_path(paths, node)},
            {"symlink_target", std::move(target)},
        }));
    }
    return aliases;
}

boost::json::object serial_device_report(const Paths& paths, std::string_view device) {
    // The repaired text serves both the lookup and the report, so "path" names what was looked at.
    // It has to outlive trimmed, which is used until the end.
    const auto repaired = text::to_valid_utf8(device);
    const auto trimmed = text::trim(repaired);
    if (trimmed.empty()) return json::sorted_object({{"exists", false}, {"path", ""}, {"reason", "empty"}});
    const auto node = paths.at(trimmed);
    auto target = link_target_of(node);
    auto resolved = device_real_path(paths, node);
    auto kind = kind_of(node);
    const bool exists = exists_following_links(node);
    return json::sorted_object({
        {"common_pi_candidates", serial_aliases(paths)},
        {"exists", exists},
        {"kind", std::move(kind)},
        {"path", path_text(trimmed)},
        {"resolved", std::move(resolved)},
        {"symlink_target", std::move(target)},
    });
}

}  // namespace brix::system
