// Whether a ground-station endpoint can be reached, for the operator's test of a stored
// endpoint and the probe of one typed into the form. No MAVLink is spoken: TCP opens and closes
// a connection (at most 2 s), UDP sends one zero byte and waits for nothing. Blocks for that
// time plus the name lookup; run it on the blocking pool. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brix::telemetry {

// Which resolved addresses the check refuses (with the endpoint rules' texts).
enum class AddressCheck {
    kNone,                 // an address already judged when it was stored
    kAll,                  // every class the endpoint rules refuse (a stored host name)
    kMulticastOrReserved,  // the probe: nothing that reaches many hosts or none
};

// Success or failure, each with the text shown to the operator.
std::expected<std::string, std::string> test_endpoint(std::string_view host, std::uint16_t port,
                                                      std::string_view protocol, AddressCheck check);

}  // namespace brix::telemetry
