/*
 * Carries out one dynamic DNS update in two stages: the request is first turned into a plan, which
 * holds all that differs between providers, and the plan is then run through curl. Two kinds of
 * plan exist, one for DuckDNS with its token inside the URL, and one for the account providers
 * with a user name and password. The answer is redacted with the plan's own secrets before it is
 * logged or returned. The caller's time record is the only state that outlives a call.
 */
#include "services/network/ddns_update.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "process/exit_text.hpp"
#include "programs/curl.hpp"
#include "services/network/ddns_text.hpp"
#include "text/control_characters.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::ddns {
namespace {

// A provider that has not answered by then is given up.
constexpr std::chrono::seconds kCurlTimeLimit{10};

// The static is initialised once, on first use, even when several threads arrive together.
const auto& ddns_log() {
    static const auto log = log::target("brix_server::services::ddns");
    return log;
}

// What one provider is sent and how its answer is judged.
struct Plan {
    std::optional<std::string> url_argument;  // the URL on curl's command line, unless it holds a secret
    std::string config;                       // the configuration line for curl's standard input
    std::vector<std::string> secrets;         // what never appears in a logged answer
    std::string logged_name;                  // the name the log line reports
    bool duckdns = false;
};

// Adds the quotes but escapes nothing, so the value must already have been through
// escape_curl_config.
std::string quoted_config(std::string_view key, std::string_view value) {
    return fmt::format("{} = \"{}\"", key, value);
}

std::expected<Plan, std::string> duckdns_plan(const UpdateRequest& request, const DdnsSettings& settings) {
    std::string_view subdomain = request.hostname;
    // The suffix is removed as often as it occurs, so "myhost.duckdns.org.duckdns.org" also ends
    // as "myhost". The loop below tests for an empty suffix because every text ends with an empty
    // one, and it would never finish.
    const std::string_view suffix = settings.duckdns_suffix;
    while (!suffix.empty() && subdomain.ends_with(suffix)) subdomain.remove_suffix(suffix.size());
    if (subdomain.empty()) {
        return std::unexpected(
            fmt::format("DuckDNS hostname must have a subdomain (e.g., 'myhost{}')", settings.duckdns_suffix));
    }
    // The token is part of this URL, which is why the whole URL goes into the configuration text
    // and url_argument stays empty. The ip value is left blank so that DuckDNS takes the address
    // the request comes from.
    const auto url = fmt::format("{}/update?domains={}&token={}&ip=", settings.duckdns_base_url,
                                 percent_encode(subdomain), percent_encode(request.username));
    return Plan{.url_argument = std::nullopt,
                .config = quoted_config("url", escape_curl_config(url)),
                .secrets = {request.username},
                .logged_name = std::string(subdomain),
                .duckdns = true};
}

// This URL holds only the host name, so it may stand on the command line. Name and password are
// escaped separately and joined by the colon curl expects between them.
Plan account_plan(const UpdateRequest& request, std::string_view base_url) {
    return Plan{.url_argument = fmt::format("{}/nic/update?hostname={}", base_url, percent_encode(request.hostname)),
                .config = quoted_config(
                    "user", escape_curl_config(request.username) + ":" + escape_curl_config(request.password)),
                .secrets = {request.username, request.password},
                .logged_name = request.hostname,
                .duckdns = false};
}

// Names are matched exactly, so "DuckDNS" is refused while "duckdns" is taken. The refused name is
// echoed in the error, hence the removal of control characters.
std::expected<Plan, std::string> plan_for(const UpdateRequest& request, const DdnsSettings& settings) {
    if (request.provider == "dynu") return account_plan(request, settings.dynu_base_url);
    if (request.provider == "noip") return account_plan(request, settings.noip_base_url);
    if (request.provider == "freedns") return account_plan(request, settings.freedns_base_url);
    if (request.provider == "duckdns") return duckdns_plan(request, settings);
    return std::unexpected("Unsupported DDNS provider: " + text::remove_control_characters(request.provider));
}

// The providers of the /nic/update kind answer "good ..." or "nochg ..." when the update took;
// anything else ("badauth", "nohost", "911", an error page) is a refusal.
bool accepted(std::string_view answer) {
    return answer.starts_with("good") || answer.starts_with("nochg");
}

std::expected<std::string, std::string> run(const Plan& plan) {
    // The credentials travel in the configuration text, never on curl's command line.
    const auto output = programs::Curl(kCurlTimeLimit).with_config(plan.url_argument, plan.config);
    if (!output) return std::unexpected(output.error());
    const std::string_view failed = plan.duckdns ? "DuckDNS update failed" : "DDNS update failed";
    // A successful exit says only that curl did its work; whether the provider took the update is
    // judged from the answer below.
    if (!output->status.success()) {
        return std::unexpected(
            fmt::format("{}: curl exited with {}", failed, services::exit_status_text(output->status)));
    }
    const std::string decoded = text::to_valid_utf8(output->stdout_bytes);
    // DuckDNS's answer is compared as a whole, so a trailing line end left in place would turn
    // "OK" into a refusal.
    const auto answer = text::trim(decoded);
    const auto redacted = redact_secrets(answer, plan.secrets);
    // Logged before the verdict, so refusals appear in the log too.
    ddns_log()->info("{} update for {}: {}", plan.duckdns ? "DuckDNS" : "DDNS",
                     text::remove_control_characters(plan.logged_name), text::remove_control_characters(redacted));
    // The verdict rests on the unredacted answer, since redaction could alter the very words being
    // tested; only the redacted text leaves this function.
    if (plan.duckdns) {
        if (answer == "OK") return "good";
    } else if (accepted(answer)) {
        return redacted;
    }
    return std::unexpected(fmt::format("{}: {}", failed, redacted));
}

}  // namespace

std::expected<std::string, std::string> update(const UpdateRequest& request, const DdnsSettings& settings,
                                               UpdateTimes& times, const Clock& clock) {
    // Stored before the plan is made, so a request refused for its provider or host name also
    // counts as an attempt.
    times.last_attempt_unix.store(unix_seconds(clock.system_now()));
    const auto plan = plan_for(request, settings);
    if (!plan) return std::unexpected(plan.error());
    auto result = run(*plan);
    // The clock is read again because the run may have taken seconds. A failure leaves the earlier
    // success time standing.
    if (result) times.last_success_unix.store(unix_seconds(clock.system_now()));
    return result;
}

}  // namespace brix::ddns
