// The HTTP application: the layers in the order a request meets them, the shared state the
// handlers take their services from, the route table and the two file services, in one place.
#pragma once

#include <memory>

#include "config/app_config.hpp"
#include "http/application.hpp"

namespace brix {

// The long-lived services start-up built, shared with every handler that asks for them.
struct AppState {
    std::shared_ptr<const AppConfig> config;
};

std::shared_ptr<http::Application> build_app(const AppState& state);

}  // namespace brix
