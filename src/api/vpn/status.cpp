/*
 * Answers the VPN status request without waiting for the result in the handler. The first function
 * given to answer_later passes a waiter to the shared StatusPass, and the second turns the outcome
 * into the JSON answer once it is there.
 */
#include "api/vpn/status.hpp"

#include <boost/json/object.hpp>

#include "http/answer_later.hpp"
#include "json/nullable.hpp"
#include "services/vpn/status_pass.hpp"

namespace brix::api {

http::Response get_vpn_status(const http::Request&, const VpnRoutes& routes) {
    // The capture binds to the StatusPass itself and not to the routes parameter, so it does not
    // depend on that reference once the handler has returned. The pass must outlive the pending
    // answer.
    return http::answer_later([&pass = routes.status](auto waiter) { pass.status(std::move(waiter)); },
                              [](const auto& outcome) {
                                  const auto& status = outcome->get();
                                  // The record's member order.
                                  return http::Response::json(200,
                                                              boost::json::object{
                                                                  {"zerotier_running", status.zerotier_running},
                                                                  {"tailscale_running", status.tailscale_running},
                                                                  {"zerotier_ip", json::nullable(status.zerotier_ip)},
                                                                  {"tailscale_ip", json::nullable(status.tailscale_ip)},
                                                              });
                              });
}

}  // namespace brix::api
