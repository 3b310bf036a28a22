/*
 * Calls a network handler directly, with a request and a bundle of services that is put together
 * anew for each call from the fixture's members.
 */
#include "support/network_api_fixture.hpp"

namespace brix::test {

// Members are initialised in declaration order, so root_ exists before paths_ takes its path, and
// paths_ before net_shape_ uses it.
NetworkApiFixture::NetworkApiFixture(std::chrono::seconds limit)
    : paths_(root_.path()), limit_(limit), net_shape_(network::NetShapeHelper(paths_, limit)) {
    fakes_.dispatch_sudo();
}

api::NetworkRoutes NetworkApiFixture::routes() {
    return {.database = api_.database(),
            .app_log = api_.app_log(),
            .clock = clock_,
            .ddns_settings = ddns_settings_,
            .ddns_times = ddns_times_,
            .wifi = network::WifiHelper(paths_, limit_),
            .net_shape = net_shape_,
            .failures = failures_};
}

http::Response NetworkApiFixture::call(Handler handler, const ApiCall& request) {
    return answer([&] { return handler(api_request(request), routes()); });
}

}  // namespace brix::test
