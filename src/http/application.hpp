// One HTTP application: the layers, outermost first, around the router. The server runs
// `handle` for each request on its blocking pool, or on the I/O thread for the requests the
// router says never block. Built once at start-up, then read-only;
// used from every pool thread at once.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/router.hpp"

namespace brix::http {

class Application {
public:
    explicit Application(Router router) : router_(std::move(router)) {}

    // Adds a layer inside the ones added before it.
    void use(Layer layer) { layers_.push_back(std::move(layer)); }
    Router& router() { return router_; }

    Response handle(Request& request) const;
    // How many body bytes the server may read for this request before any is read.
    std::size_t body_limit(std::string_view method, std::string_view path) const {
        return router_.body_limit(method, path);
    }
    // Whether the whole chain may run on the I/O thread for this request: nothing on its way blocks.
    bool answers_on_io_thread(std::string_view path) const { return router_.answers_on_io_thread(path); }

private:
    Response run_from(std::size_t layer, Request& request) const;

    std::vector<Layer> layers_;
    Router router_;
};

}  // namespace brix::http
