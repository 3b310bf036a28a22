// Handler-level tests of the network routes: the services the family takes over a migrated
// database, a temporary device tree (sysroot) and a manual clock, with fake curl and sudo first
// on PATH. The fake sudo runs the helper it is given, so a test puts a fake zub-wifi or
// zub-netshape into the device tree when it wants one installed.
#pragma once

#include <chrono>
#include <string_view>

#include "api/network/routes.hpp"
#include "auth/failure_limiter.hpp"
#include "services/network/ddns_settings.hpp"
#include "services/network/ddns_times.hpp"
#include "services/network/net_shape_state.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_helpers.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class NetworkApiFixture {
public:
    // limit: how long a Wi-Fi or simulator helper may run.
    explicit NetworkApiFixture(std::chrono::seconds limit = network::kHelperTimeLimit);

    api::NetworkRoutes routes();
    using Handler = http::Response (*)(const http::Request&, const api::NetworkRoutes&);
    // The handler's answer to the call, a thrown error turned into its answer.
    http::Response call(Handler handler, const ApiCall& request);

    static auth::Claims admin() { return claims_for("admin-id", "admin", "admin"); }
    static auth::Claims readonly() { return claims_for("ro-id", "ro", "readonly"); }

    // A fake helper at /usr/local/sbin/<name> of the device tree.
    void install(std::string_view name) const { fakes_.add_at(root_ / ("usr/local/sbin/" + std::string(name))); }
    // The helper's path as sudo is given it.
    std::string helper_path(std::string_view name) const { return (root_.path() / "usr/local/sbin" / name).string(); }

    const ApiFixture& api() const { return api_; }
    ManualClock& clock() { return clock_; }
    const FakeHelpers& fakes() const { return fakes_; }
    const TempDir& sysroot() const { return root_; }
    ddns::DdnsSettings& ddns_settings() { return ddns_settings_; }
    ddns::UpdateTimes& ddns_times() { return ddns_times_; }
    network::NetShapeState& net_shape() { return net_shape_; }

private:
    ApiFixture api_;
    TempDir root_;
    Paths paths_;
    std::chrono::seconds limit_;
    ManualClock clock_;
    FakeHelpers fakes_{"curl", "sudo"};
    ddns::DdnsSettings ddns_settings_{.dynu_base_url = "https://dynu.example",
                                      .noip_base_url = "https://noip.example",
                                      .freedns_base_url = "https://freedns.example",
                                      .duckdns_base_url = "https://duck.example"};
    ddns::UpdateTimes ddns_times_;
    network::NetShapeState net_shape_;
    auth::FailureLimiter failures_{clock_};
};

}  // namespace brix::test
