// The names a browser may have used to reach this device, for the Host check of the sessions a
// browser gets without a token (a trusted-network peer, the session cookie). A page on a name of
// its own that resolves to the device's address (DNS rebinding) is same-origin with the device
// in the browser's eyes; its requests carry that foreign name in Host, which the check refuses.
// The list is read once from ZUB_ALLOWED_HOSTS, then only read, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace brix::middleware {

class DeviceHosts {
public:
    // Comma-separated host names, white space around each trimmed, empty entries skipped.
    static DeviceHosts parse(std::string_view names);

    // The process-wide list from ZUB_ALLOWED_HOSTS, read on first use.
    static const DeviceHosts& from_env();

    // Whether the Host header's host is an IP literal, "localhost", the device's host name (or its
    // ".local" name), zub.local, raspberrypi.local, a name of the list, or the dynamic DNS name of
    // the stored network configuration while dynamic DNS is on. Host names compare without ASCII
    // case. The database is asked last, so a device reached by its address costs no query.
    bool names_device(std::string_view host_header, Database* database) const;

    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

}  // namespace brix::middleware
