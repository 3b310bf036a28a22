/*
 * Lists, adds and removes SSH keys by way of SshKeyAdmin. The handlers check the role, convert
 * between JSON and the service's types, and pass on who is asking; they write no log or audit
 * entry themselves. The fingerprint ties the calls together: listing and adding return it, and
 * removal takes it.
 */
#include "api/system/ssh_keys.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>

#include "auth/request_identity.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/system/admin/ssh_keys.hpp"

namespace brix::api {
namespace {

struct AddSshKeyRequest {
    std::string key;
};
BOOST_DESCRIBE_STRUCT(AddSshKeyRequest, (), (key))

system::SshKeyAdmin ssh_key_admin(const SystemRoutes& routes) {
    // A new object is made for each call, so nothing is kept here between requests.
    return system::SshKeyAdmin(routes.paths, routes.app_log, routes.database, routes.clock);
}

}  // namespace

http::Response list_ssh_keys(const http::Request& request, const SystemRoutes& routes) {
    auth::require_admin(request);
    boost::json::array keys;
    for (auto& key : ssh_key_admin(routes).list()) {
        keys.push_back(json::sorted_object({
            {"comment", boost::json::value(key.comment)},
            {"fingerprint", boost::json::value(key.fingerprint)},
            {"key_type", boost::json::value(key.key_type)},
        }));
    }
    return http::Response::json(200, json::sorted_object({{"keys", std::move(keys)}}));
}

http::Response add_ssh_key(const http::Request& request, const SystemRoutes& routes) {
    auto body = http::read_json_record<AddSshKeyRequest>(request);
    // The body is read before the role check, so a malformed one gets the reader's own response
    // whoever sent it.
    if (!body) return std::move(body.error());
    const auto claims = auth::require_admin(request);
    const auto fingerprint = ssh_key_admin(routes).add(body->key, {.username = claims.username, .ip = request.peer});
    return http::Response::json(200, json::sorted_object({{"fingerprint", boost::json::value(fingerprint)}}));
}

http::Response remove_ssh_key(const http::Request& request, const SystemRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // The fingerprint is taken decoded because OpenSSH's base64 form can contain a slash, which
    // must be percent-encoded to stay within one path segment.
    ssh_key_admin(routes).remove(request.decoded_path_param("fingerprint"),
                                 {.username = claims.username, .ip = request.peer});
    return http::Response::json(200, json::sorted_object({{"status", "ok"}}));
}

}  // namespace brix::api
