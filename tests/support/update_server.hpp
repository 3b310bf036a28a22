// The local update server (tests/peers/update_server) standing in for the maker's: it serves the
// files put into its directory over HTTP (or HTTPS with a self-signed certificate), answers
// chosen statuses, stalls, sends an endless body, and records each request's path and
// User-Agent. The server runs for the object's life.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class UpdateServer {
public:
    enum class Scheme { kHttp, kHttps };
    explicit UpdateServer(Scheme scheme = Scheme::kHttp);

    // http://127.0.0.1:<port><path> (https for an HTTPS server).
    std::string url(std::string_view path) const;
    // Serves the bytes at /<name>.
    void put(std::string_view name, std::string_view bytes) const;
    // (path, User-Agent) of every request so far, oldest first.
    std::vector<std::pair<std::string, std::string>> requests() const;

private:
    TempDir dir_;
    services::Child child_;  // killed and reaped with the server
    std::string base_;
};

}  // namespace brix::test
