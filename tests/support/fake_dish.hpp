// A stand-in for the satellite dish: a gRPC server on 127.0.0.1 (port 0) built from the
// project's own device.proto, answering scripted replies per request kind. A kind can answer
// late, answer an error status, answer a reply of another kind, or answer with no payload; an
// unscripted kind answers UNIMPLEMENTED. Counts the calls per kind. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include "proto/device.pb.h"

namespace brix::test {

namespace dish_api = SpaceX::API::Device;
using RequestCase = dish_api::Request::RequestCase;

class FakeDish {
public:
    struct Script {
        // The Response to send (its id is set to the request's); a default one has no payload.
        dish_api::Response reply{};
        // Answered instead of the reply when set.
        std::optional<grpc::Status> error{};
        // How long to wait before answering.
        std::chrono::milliseconds delay{0};
    };

    FakeDish();
    ~FakeDish();
    FakeDish(const FakeDish&) = delete;
    FakeDish& operator=(const FakeDish&) = delete;

    // "http://127.0.0.1:{port}"
    std::string endpoint() const;
    void script(RequestCase kind, Script script);
    int calls(RequestCase kind) const;
    // The last request of that kind, as the fake decoded it.
    std::optional<dish_api::Request> last_request(RequestCase kind) const;

    class Service;

private:
    friend class Service;
    grpc::Status handle(const dish_api::Request& request, dish_api::Response& response);

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::map<RequestCase, Script> scripts_;
    std::map<RequestCase, int> calls_;
    std::map<RequestCase, dish_api::Request> last_requests_;

    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

// A status reply whose every declared field (nested groups included) holds a value other than
// its default, so a test can see each field cross the wire.
dish_api::DishGetStatusResponse every_field_status_reply();

// Sets every field of the message, recursively, to a value other than its default.
void fill_every_field(google::protobuf::Message& message);

}  // namespace brix::test
