/*
 * Finds and masks the credentials in RTSP addresses. Masking first cuts the address at its end
 * bytes, then replaces the user information, then rewrites the query parameter by parameter,
 * leaving path and fragment as they were. The full-URL function only strips the scheme, hands the
 * rest to the same masking and puts the scheme back.
 */
#include "services/camera/config/rtsp_userinfo.hpp"

#include <algorithm>
#include <array>

#include "text/strings.hpp"

namespace brix::camera {
namespace {

constexpr std::array<std::string_view, 8> kSecretNameWords{"pass",   "pwd",  "key", "token",
                                                           "secret", "auth", "sig", "cred"};

// A camera's user name is a credential too, but "user" within a longer name is not.
bool is_credential_key(std::string_view key) {
    return text::ascii_lower(key) == "user" || names_a_secret(key);
}

// The query with the value of every credential key as "***"; its parameters are split at "&".
std::string mask_query(std::string_view query) {
    std::string masked;
    for (std::size_t at = 0; at <= query.size();) {
        const auto end = std::min(query.find('&', at), query.size());
        const auto parameter = query.substr(at, end - at);
        const auto equals = parameter.find('=');
        // A parameter without "=" or with nothing after it is copied unchanged, so
        // "user=&token=ab" becomes "user=&token=***".
        if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
            is_credential_key(parameter.substr(0, equals))) {
            masked.append(parameter.substr(0, equals + 1)).append("***");
        } else {
            masked.append(parameter);
        }
        if (end == query.size()) break;
        masked += '&';
        at = end + 1;
    }
    return masked;
}

}  // namespace

bool names_a_secret(std::string_view name) {
    const auto lower = text::ascii_lower(name);
    // Matches anywhere in the name, so "monkey" counts as a secret through "key".
    return std::ranges::any_of(kSecretNameWords,
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::optional<std::size_t> rtsp_userinfo_length(std::string_view after_scheme, std::string_view address_ends) {
    const auto address =
        after_scheme.substr(0, std::min(after_scheme.find_first_of(address_ends), after_scheme.size()));
    const auto authority = address.substr(0, std::min(address.find('/'), address.size()));
    // The last "@" decides: "admin:p@ss@cam:554" gives 11, which covers "admin:p@ss@" and leaves
    // "cam:554".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return at + 1;
}

MaskedRtspAddress mask_rtsp_address(std::string_view after_scheme, std::string_view address_ends) {
    const auto address =
        after_scheme.substr(0, std::min(after_scheme.find_first_of(address_ends), after_scheme.size()));
    // The length is that of the unmasked address, so a caller replacing it inside a longer text
    // knows where to resume.
    MaskedRtspAddress masked{.text = {}, .length = address.size()};
    auto rest = address;
    if (const auto userinfo = rtsp_userinfo_length(address)) {
        masked.text = "***:***@";
        rest = address.substr(*userinfo);
    }
    const auto query = rest.find('?');
    if (query == std::string_view::npos) {
        masked.text.append(rest);
        return masked;
    }
    // The fragment is searched from the "?" onwards and kept out of the masked query; without one,
    // the query runs to the end.
    const auto fragment = std::min(rest.find('#', query), rest.size());
    masked.text.append(rest.substr(0, query + 1))
        .append(mask_query(rest.substr(query + 1, fragment - query - 1)))
        .append(rest.substr(fragment));
    return masked;
}

std::string mask_rtsp_credentials(std::string_view url) {
    std::string_view scheme;
    if (url.starts_with("rtsp://")) {
        scheme = "rtsp://";
    } else if (url.starts_with("rtsps://")) {
        scheme = "rtsps://";
    } else {
        return std::string(url);
    }
    return std::string(scheme) + mask_rtsp_address(url.substr(scheme.size())).text;
}

}  // namespace brix::camera
