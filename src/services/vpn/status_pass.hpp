// The VPN status for its route without a thread per waiting request: one run of the status
// helpers on the pass's own thread, shared by every request that asks while it runs (a hung
// `systemctl` holds that one thread, never the pool). One instance for the process; any thread.
#pragma once

#include "platform/shared_pass.hpp"
#include "services/vpn/vpn_helpers.hpp"
#include "services/vpn/vpn_status.hpp"

namespace brix::vpn {

class StatusPass {
public:
    using Waiter = platform::SharedPass<VpnStatus>::Waiter;

    explicit StatusPass(const VpnHelpers& helpers) : helpers_(helpers) {}

    // The waiter gets the status on the pass's thread.
    void status(Waiter waiter) {
        pass_.join([this] { return vpn::status(helpers_); }, std::move(waiter));
    }

private:
    const VpnHelpers& helpers_;
    platform::SharedPass<VpnStatus> pass_{"vpn-status"};
};

}  // namespace brix::vpn
