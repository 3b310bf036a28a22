/*
 * Runs a test server whose middleware records each request and answers it from the shared state.
 * set_answer() and requests() lock the same mutex as the middleware, so a test may call them while
 * the server is running.
 */
#include "support/recording_http_server.hpp"

#include "http/application.hpp"

namespace brix::test {

RecordingHttpServer::RecordingHttpServer() {
    // The router has to be given handlers, but the middleware below answers without calling the
    // next one, so this 404 is not sent.
    const auto unused = [](http::Request&) { return http::Response::empty(404); };
    auto app = std::make_shared<http::Application>(http::Router({unused, http::kPublic}, {unused, http::kPublic}));
    // Captures the shared pointer by value, so the state lives as long as the application does.
    app->use([state = state_](http::Request& request, const http::Handler&) {
        const auto authorization = request.headers.get("Authorization");
        std::lock_guard lock(state->mutex);
        state->seen.push_back(
            {request.method + " " + request.target, authorization ? std::string(*authorization) : std::string()});
        return http::Response::text(state->status, state->body);
    });
    server_ = std::make_unique<TestServer>(std::move(app));
}

std::string RecordingHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(server_->port());
}

std::uint16_t RecordingHttpServer::port() const {
    return server_->port();
}

void RecordingHttpServer::set_answer(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    state_->body = std::move(body);
}

std::vector<RecordingHttpServer::Seen> RecordingHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

}  // namespace brix::test
