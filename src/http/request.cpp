/*
 * Looks up route segments by name, raw or percent-decoded, the first match winning.
 */
#include "http/request.hpp"

#include <boost/url/pct_string_view.hpp>

namespace brix::http {

std::optional<std::string_view> Request::path_param(std::string_view name) const {
    for (const auto& [key, value] : path_params)
        if (key == name) return value;
    return std::nullopt;
}

std::string Request::decoded_path_param(std::string_view name) const {
    // A name the route lacks is read as empty, so callers cannot tell it from an empty segment.
    const auto raw = path_param(name).value_or("");
    const auto encoded = boost::urls::make_pct_string_view(raw);
    return encoded ? encoded->decode() : std::string(raw);
}

}  // namespace brix::http
