/*
 * Drives the zub-netshape program, which applies or clears traffic shaping, and reports failures
 * as text. Both operations go through one run method that handles a helper that could not be run,
 * then check the exit status themselves. No shaping state is kept here.
 */
#include "services/network/net_shape_helper.hpp"

#include <algorithm>
#include <system_error>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::network {
namespace {

// The error_code overload makes a failed lookup count as absent instead of throwing.
bool path_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

NetShapeHelper::NetShapeHelper(const Paths& paths, std::chrono::seconds limit)
    : NetShapeHelper(paths.usr_local_sbin() / "zub-netshape", {paths.at("/sbin/tc"), paths.at("/usr/sbin/tc")}, limit) {
}

NetShapeHelper::NetShapeHelper(std::filesystem::path helper, std::vector<std::filesystem::path> tc_candidates,
                               std::chrono::seconds limit)
    : helper_(std::move(helper), limit), tc_candidates_(std::move(tc_candidates)) {}

// One existing tc candidate is enough, and the candidates are looked up again on each call.
bool NetShapeHelper::supported() const {
    return helper_.installed() && std::ranges::any_of(tc_candidates_, path_exists);
}

// A helper that ran but exited with an error still comes back as output, so callers must test its
// status.
std::expected<services::ProcessOutput, std::string> NetShapeHelper::run(std::vector<std::string> arguments) const {
    auto output = helper_.run(std::move(arguments));
    if (!output) return std::unexpected("netshape exec: " + output.error().message);
    return std::move(*output);
}

std::expected<void, std::string> NetShapeHelper::apply(const ShapeValues& values) const {
    // The helper gets bare values without labels, so their order is the contract: rate, latency,
    // jitter, loss, host, port.
    const auto output = run({"apply", std::to_string(values.rate_kbps), std::to_string(values.latency_ms),
                             std::to_string(values.jitter_ms), std::to_string(values.loss_pct), values.dst_host,
                             std::to_string(values.dst_port)});
    if (!output) return std::unexpected(output.error());
    if (!output->status.success()) {
        // Both streams are joined, standard output first, so the message holds the helper's
        // explanation whichever one it used.
        const auto detail = text::to_valid_utf8(output->stdout_bytes + output->stderr_bytes);
        return std::unexpected("zub-netshape apply failed: " + std::string(text::trim(detail)));
    }
    return {};
}

std::expected<void, std::string> NetShapeHelper::clear() const {
    const auto output = run({"clear"});
    if (!output) return std::unexpected(output.error());
    if (!output->status.success()) return std::unexpected("zub-netshape clear failed");
    return {};
}

}  // namespace brix::network
