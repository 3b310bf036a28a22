/*
 * Walks the layers by index: each layer's next handler enters the one after it, and past the last
 * the router answers.
 */
#include "http/application.hpp"

namespace brix::http {

Response Application::handle(Request& request) const {
    return run_from(0, request);
}

Response Application::run_from(std::size_t layer, Request& request) const {
    if (layer == layers_.size()) return router_(request);
    return layers_[layer](request, [this, layer](Request& inner) { return run_from(layer + 1, inner); });
}

}  // namespace brix::http
