// The zub-netshape helper, run as "sudo -n <helper> apply|clear ...": the image's own program
// that impairs the traffic to one destination with the kernel's traffic control. Blocking; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "platform/paths.hpp"
#include "programs/sudo_helper.hpp"
#include "services/network/helper_time_limit.hpp"

namespace brix::network {

// What an apply asks of the network; the request body and the applied record build on it.
struct ShapeValues {
    std::uint32_t rate_kbps = 0;
    std::uint32_t latency_ms = 0;
    std::uint32_t jitter_ms = 0;
    std::uint32_t loss_pct = 0;
    std::string dst_host;
    std::uint16_t dst_port = 0;
};
BOOST_DESCRIBE_STRUCT(ShapeValues, (), (rate_kbps, latency_ms, jitter_ms, loss_pct, dst_host, dst_port))

class NetShapeHelper {
public:
    // The helper and the two places traffic control may be installed, under the device's paths.
    explicit NetShapeHelper(const Paths& paths, std::chrono::seconds limit = kHelperTimeLimit);
    NetShapeHelper(std::filesystem::path helper, std::vector<std::filesystem::path> tc_candidates,
                   std::chrono::seconds limit);

    // The helper and at least one tc exist (symbolic links followed); looked at afresh each time.
    bool supported() const;

    // Failures: "netshape exec: {error}" (not started, or killed at the limit: "subprocess
    // timeout") and "zub-netshape apply failed: {standard output then standard error}".
    std::expected<void, std::string> apply(const ShapeValues& values) const;
    // Failures: "netshape exec: {error}" and "zub-netshape clear failed".
    std::expected<void, std::string> clear() const;

private:
    std::expected<services::ProcessOutput, std::string> run(std::vector<std::string> arguments) const;

    programs::SudoHelper helper_;
    std::vector<std::filesystem::path> tc_candidates_;
};

}  // namespace brix::network
