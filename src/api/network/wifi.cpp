/*
 * Turns each Wi-Fi request into a run of the zub-wifi helper and the result into an HTTP answer.
 * The handlers check the administrator role and that the helper is installed before they run it. A
 * run that could not be made becomes an internal error in one shared place, while the exit status
 * is left to each handler. Output is read as JSON for the status and the scan, and passed on as
 * plain text after a join or a leave.
 */
#include "api/network/wifi.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/parse_unique.hpp"
#include "json/sorted_object.hpp"
#include "json/sorted_value.hpp"
#include "logger/process_log.hpp"
#include "services/network/wifi_helper.hpp"
#include "text/control_characters.hpp"
#include "text/strings.hpp"

namespace brix::api {

struct WifiConnectBody {
    // A body may leave the password out: it then stays the empty string, which stands for an open
    // network.
    static constexpr std::array<std::string_view, 1> kDefaultedMembers{"password"};

    std::string ssid;
    std::string password;
};
// The reflection list for the JSON reader: a member added to the struct but not here stays
// invisible to code that walks the description.
BOOST_DESCRIBE_STRUCT(WifiConnectBody, (), (ssid, password))

struct WifiRadioBody {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(WifiRadioBody, (), (enabled))

namespace {

constexpr std::string_view kWifiSource = "wifi";
constexpr std::string_view kNotInstalled = "wifi management not installed on this image";

// For the routes where a missing helper is simply a refusal. The status route answers normally
// instead, and the scan has a longer message of its own.
void require_installed(const NetworkRoutes& routes) {
    if (!routes.wifi.installed()) throw AppError::bad_request(std::string(kNotInstalled));
}

// Throws only when there is no run to report on. A helper that ran and exited with a failure is
// returned like any other, so the caller must look at status.success() before it uses the output.
network::HelperRun run_or_throw(const NetworkRoutes& routes, std::string_view form,
                                const std::vector<std::string>& arguments = {},
                                std::optional<std::string_view> input = std::nullopt) {
    auto run = routes.wifi.run(form, arguments, input);
    if (!run) throw AppError::internal(std::move(run.error()));
    return std::move(*run);
}

// true or false from a clean "enabled" or "disabled"; null for anything else, a failed run included.
boost::json::value radio_enabled(const NetworkRoutes& routes) {
    // Calls the helper directly, not through run_or_throw, so that a failed radio query costs the
    // status answer one value and not the whole answer.
    const auto run = routes.wifi.run("radio-status");
    if (!run || !run->status.success()) return nullptr;
    if (run->output == "enabled") return true;
    if (run->output == "disabled") return false;
    return nullptr;
}

// Gives the text for the first rule the body breaks, or nothing when it may go to the helper.
std::optional<std::string> connect_error(const WifiConnectBody& body) {
    // size() counts bytes, not letters: a name of 20 two-byte letters is 40 long and refused.
    if (body.ssid.empty() || body.ssid.size() > 32) return "ssid must be 1-32 octets per 802.11";
    // Stripping must change nothing; a name that would come out shorter is refused, not quietly
    // repaired. The name goes into the log lines as it is.
    if (text::remove_control_characters(body.ssid) != body.ssid) return "ssid must not contain control characters";
    // Empty passes as an open network; otherwise 7 is refused, 8 and 64 pass, 65 is refused.
    if (!body.password.empty() && (body.password.size() < 8 || body.password.size() > 64)) {
        return "password must be empty (open) or 8-64 chars";
    }
    // The length 3 is needed: built from the literal alone, the view would end at the leading NUL,
    // be empty and match nothing.
    if (body.password.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        return "password must not contain newlines or NUL";
    }
    return std::nullopt;
}

}  // namespace

http::Response wifi_status(const http::Request& request, const NetworkRoutes& routes) {
    auth::require_admin(request);
    // Without the helper the answer is still a 200, with supported false and no radio_enabled key,
    // so a client can tell an unsupported device from a fault.
    if (!routes.wifi.installed()) {
        return http::Response::json(200, json::sorted_object({{"connected", boost::json::value(false)},
                                                              {"ip", boost::json::value(nullptr)},
                                                              {"signal", boost::json::value(nullptr)},
                                                              {"ssid", boost::json::value(nullptr)},
                                                              {"supported", boost::json::value(false)}}));
    }
    const auto run = run_or_throw(routes, "status");
    if (!run.status.success()) throw AppError::internal(fmt::format("zub-wifi status exited {}", run.exit_code()));
    auto status = json::parse_unique(run.output);
    if (!status) {
        throw AppError::internal(fmt::format("zub-wifi status output not JSON: {} ({})", status.error(), run.output));
    }
    // Only a JSON object can take the two extra keys; they replace members of the same name. Other
    // JSON, such as an array, is passed on without the second helper run.
    if (auto* object = status->if_object()) {
        (*object)["supported"] = true;
        (*object)["radio_enabled"] = radio_enabled(routes);
    }
    return http::Response::json(200, json::sorted_value(*status));
}

http::Response wifi_scan(const http::Request& request, const NetworkRoutes& routes) {
    auth::require_admin(request);
    if (!routes.wifi.installed()) {
        throw AppError::bad_request(std::string(kNotInstalled) +
                                    " \u2014 /usr/local/sbin/zub-wifi is missing. Re-flash with the 2026-04-25 image "
                                    "or newer.");
    }
    const auto run = run_or_throw(routes, "scan");
    if (!run.status.success()) {
        throw AppError::internal(
            fmt::format("zub-wifi scan exited {} \u2014 stderr: {}", run.exit_code(), run.error_output));
    }
    static const auto log = log::target("brix_server::api::network");
    boost::json::array networks;
    // Each line is a JSON value of its own. A line that does not parse is dropped with a debug
    // entry, so three lines with a broken second one still give two networks; no output gives an
    // empty list.
    for (const auto line : text::trimmed_lines(run.output)) {
        if (line.empty()) continue;
        auto entry = json::parse_unique(line);
        if (!entry) {
            log->debug("wifi scan: skipping unparseable line {}: {}", text::quoted(line), entry.error());
            continue;
        }
        networks.push_back(json::sorted_value(*entry));
    }
    return http::Response::json(200, boost::json::object{{"networks", std::move(networks)}});
}

http::Response wifi_connect(const http::Request& request, const NetworkRoutes& routes) {
    // A body that cannot be read carries its own finished response, returned before the role is
    // checked.
    auto body = http::read_json_record<WifiConnectBody>(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    require_installed(routes);
    // Checked before the first log line and the helper run, so neither sees a name or password
    // that breaks the rules.
    if (auto error = connect_error(*body)) throw AppError::bad_request(std::move(*error));

    const auto& ssid = body->ssid;
    routes.app_log.log("info", kWifiSource, "connect requested: ssid=" + ssid);
    // A view into body, which must therefore outlive the run. An empty password becomes no input
    // at all, not an empty input.
    const auto passphrase = body->password.empty() ? std::nullopt : std::optional<std::string_view>(body->password);
    const auto run = run_or_throw(routes, "connect", {ssid}, passphrase);
    if (!run.status.success()) {
        routes.app_log.log("warn", kWifiSource,
                           fmt::format("connect failed: ssid={} exit={} {}", ssid, run.exit_code(), run.error_output));
        // A failed join is reported as a bad request, unlike failures of the other forms, which
        // are internal errors. With nothing on the error output, the message falls back to the
        // exit code, as in "WiFi connect failed: exit 4".
        throw AppError::bad_request(run.error_output.empty()
                                        ? fmt::format("WiFi connect failed: exit {}", run.exit_code())
                                        : "WiFi connect failed: " + run.error_output);
    }
    routes.app_log.log("info", kWifiSource, "connect succeeded: ssid=" + ssid);
    return http::Response::json(
        200, json::sorted_object(
                 {{"message", boost::json::value(run.output)}, {"ssid", boost::json::value(ssid)}, {"status", "ok"}}));
}

http::Response wifi_disconnect(const http::Request& request, const NetworkRoutes& routes) {
    auth::require_admin(request);
    require_installed(routes);
    // Logged before the run, so the request leaves a trace even when the helper fails and the
    // handler throws.
    routes.app_log.log("info", kWifiSource, "disconnect requested");
    const auto run = run_or_throw(routes, "disconnect");
    if (!run.status.success()) {
        throw AppError::internal(fmt::format("zub-wifi disconnect exited {}: {}", run.exit_code(), run.error_output));
    }
    return http::Response::json(200,
                                json::sorted_object({{"message", boost::json::value(run.output)}, {"status", "ok"}}));
}

http::Response wifi_radio(const http::Request& request, const NetworkRoutes& routes) {
    // Members other than enabled are passed over here, where the join reads its body without that
    // option.
    auto body = http::read_json_record<WifiRadioBody>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    require_installed(routes);
    routes.app_log.log("info", kWifiSource, body->enabled ? "radio ON requested" : "radio OFF requested");
    const std::string_view form = body->enabled ? "radio-on" : "radio-off";
    const auto run = run_or_throw(routes, form);
    if (!run.status.success()) {
        throw AppError::internal(fmt::format("zub-wifi {} exited {}: {}", form, run.exit_code(), run.error_output));
    }
    // enabled repeats what was asked for once the helper reports success; the radio is not queried
    // again.
    return http::Response::json(
        200, json::sorted_object({{"enabled", boost::json::value(body->enabled)}, {"status", "ok"}}));
}

}  // namespace brix::api
