/*
 * Runs df and reports its failures in two ways: disk_usage hands on the error text that came with
 * the failure, while free_disk_mb goes by the kind of failure and words its own message.
 */
#include "device/disk_usage.hpp"

#include "device/space_floors.hpp"

namespace brix::device {
namespace {

std::string free_space_error(const programs::DfFailure& failure) {
    switch (failure.kind) {
        case programs::DfFailure::Kind::kNotRun:
            return "df failed: " + failure.run_error;
        case programs::DfFailure::Kind::kExit:
            return "df command failed";
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the enumerators.
        case programs::DfFailure::Kind::kUnparseable:
            break;
    }
    return "Failed to parse df output";
}

}  // namespace

std::expected<DiskUsage, std::string> disk_usage(const std::filesystem::path& path) {
    auto usage = programs::Df().usage(path);
    if (!usage) return std::unexpected(std::move(usage.error().text));
    return *usage;
}

std::expected<std::uint64_t, std::string> free_disk_mb(const std::filesystem::path& dir,
                                                       std::chrono::milliseconds limit) {
    const auto usage = programs::Df(limit).usage(dir);
    if (!usage) return std::unexpected(free_space_error(usage.error()));
    return usage->avail_bytes / kMiB;
}

}  // namespace brix::device
