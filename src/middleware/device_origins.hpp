// The origins the device is reached at besides its own http:// one (ZUB_DEVICE_ORIGINS): the
// https:// origin of a proxy in front that terminates TLS, such as https://drone.local. A page
// of one of them is the server's own for the browser checks. The list is read once, then only
// read, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brix::middleware {

class DeviceOrigins {
public:
    // Comma-separated origins ("scheme://host[:port]"); malformed ones are skipped with a warning.
    static DeviceOrigins parse(std::string_view text);
    // The process-wide list from ZUB_DEVICE_ORIGINS, read on first use; empty when unset.
    static const DeviceOrigins& from_env();

    // Whether the origin (or a URL, such as a Referer) is one of them: the same scheme and host
    // without ASCII case, a port left out being the scheme's default.
    bool contains(std::string_view origin) const;

private:
    std::vector<std::string> origins_;
};

}  // namespace brix::middleware
