#include "services/system/reports/bundle_camera_config.hpp"

#include <optional>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/config/custom_pipeline_guard.hpp"
#include "services/camera/config/rtsp_userinfo.hpp"

namespace brix::system {
namespace {

constexpr std::string_view kMasked = "<masked>";

// The query rebuilt with secret values masked. "<masked>" is not valid in a query, so the text
// is assembled here rather than by the URL type.
std::string masked_query(boost::urls::url_view url) {
    std::string query;
    for (const auto param : url.encoded_params()) {
        if (!query.empty()) query += '&';
        query += std::string_view(param.key);
        if (!param.has_value) continue;
        query += '=';
        query += camera::names_a_secret(param.key.decode()) ? kMasked : std::string_view(param.value);
    }
    return query;
}

std::string with_masked_query(boost::urls::url url) {
    const auto query = masked_query(url);
    const auto fragment = url.has_fragment() ? std::optional<std::string>(url.encoded_fragment()) : std::nullopt;
    url.remove_query().remove_fragment();
    auto text = std::string(url.buffer()) + "?" + query;
    if (fragment) text += "#" + *fragment;
    return text;
}

// The address with what lies between "://" and the authority's last "@" dropped; nothing when
// it has no "://" or no "@" in its authority.
std::optional<std::string> cut_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto rest = url.substr(scheme_end + 3);
    const auto userinfo = camera::rtsp_userinfo_length(rest, "/?#");
    if (!userinfo) return std::nullopt;
    return std::string(url.substr(0, scheme_end + 3)) + std::string(rest.substr(*userinfo));
}

boost::json::value member_json(bool value) {
    return value;
}
boost::json::value member_json(std::int32_t value) {
    return value;
}
boost::json::value member_json(std::uint32_t value) {
    return value;
}
boost::json::value member_json(float value) {
    return static_cast<double>(value);
}
boost::json::value member_json(const std::string& value) {
    return boost::json::string(value);
}
boost::json::value member_json(const std::optional<std::string>& value) {
    return json::nullable(value);
}

}  // namespace

std::string mask_rtsp_url_for_bundle(std::string_view url) {
    // The user information by the one rule (up to the authority's last "@"), which also covers
    // a raw "@" in a password that a URL parser would take for part of the host.
    const auto without = cut_userinfo(url);
    const std::string_view rest = without ? std::string_view(*without) : url;
    const auto parsed = boost::urls::parse_uri(rest);
    if (!parsed || !parsed->has_query()) return std::string(rest);
    return with_masked_query(boost::urls::url(*parsed));
}

boost::json::object camera_config_for_bundle(const camera::CameraConfig& config) {
    auto masked = config;
    if (masked.srt_passphrase && !masked.srt_passphrase->empty()) masked.srt_passphrase = std::string(kMasked);
    if (masked.rtsp_url) masked.rtsp_url = mask_rtsp_url_for_bundle(*masked.rtsp_url);
    if (masked.custom_pipeline) masked.custom_pipeline = camera::redact_for_log(*masked.custom_pipeline);

    std::vector<json::Member> members;
    using Described = boost::describe::describe_members<camera::CameraConfig, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Described>(
        [&](auto member) { members.emplace_back(member.name, member_json(masked.*member.pointer)); });
    return json::sorted_object(std::move(members));
}

}  // namespace brix::system
