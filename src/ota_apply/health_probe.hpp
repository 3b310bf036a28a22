// What a release on trial serves, asked as a client would ask it: GET /api/health on the address
// and port the server listens on (loopback when it listens on every address), over its own
// port, so a release that is ready and feeds its watchdog but answers nobody is not confirmed.
// Single thread (the apply program's); blocking.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "config/app_config.hpp"
#include "ota_apply/trial.hpp"

namespace brix::ota_apply {

// The health window: a request every `every`, each within `timeout`, for `readiness` after the
// server became ready; a run of `misses` requests in a row without a 200 fails it.
struct HealthWindow {
    std::chrono::milliseconds every{5000};
    std::chrono::milliseconds timeout{4000};
    std::chrono::milliseconds readiness{60000};
    int misses = 3;
};

// The address a client of the server reaches it on: the listen address, or loopback for one
// that stands for every address ("0.0.0.0" and "::").
std::string probe_host(const std::string& listen_host);

// One request: the status of the answer, or "no answer to GET /api/health within N s".
std::expected<int, std::string> ask_health(const ListenAddress& server, std::chrono::milliseconds timeout);

// Asks through the window; the verdict names the last miss of a failing run ("no answer to GET
// /api/health within N s" or "GET /api/health answered 503").
HealthVerdict watch_health(const ListenAddress& server, const HealthWindow& window);

}  // namespace brix::ota_apply
