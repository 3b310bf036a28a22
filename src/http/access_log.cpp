#include "http/access_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "logger/process_log.hpp"
#include "text/utf8.hpp"

namespace brix::http {

namespace {

std::string rfc3339_utc(Clock::System when) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::microseconds>(when));
}

}  // namespace

Response AccessLog::operator()(Request& request, const Handler& next) const {
    static const auto log = log::target(kTarget);
    // The default filter hides the lines; then nothing is measured or formatted.
    if (!log->should_log(spdlog::level::info)) return next(request);
    const auto taken_up = clock_->system_now();
    const auto started = clock_->steady_now();
    // The path may hold any bytes a client sent; the log gets valid UTF-8 only.
    std::string head =
        fmt::format("{} {} \"{}\"", request.peer, rfc3339_utc(taken_up), text::to_valid_utf8(request.path));
    Response response = next(request);
    // The status is the one sent, which a later answer only knows when it is made.
    response.on_finished([head = std::move(head), started, clock = clock_](int status, std::uint64_t body_bytes) {
        const std::chrono::duration<double> taken = clock->steady_now() - started;
        log->info("{} {} {} {:.6f}", head, status, body_bytes, taken.count());
    });
    return response;
}

}  // namespace brix::http
