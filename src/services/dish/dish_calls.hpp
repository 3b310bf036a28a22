// The calls the server makes to the dish's device API (one unary Handle method) and the texts it
// reports about their failures. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "proto/device.pb.h"
#include "services/dish/dish_channel.hpp"

namespace brix::starlink {

namespace dish_api = SpaceX::API::Device;

enum class RequestKind { kGetStatus, kGetLocation, kContext, kHistory, kObstructionMap, kConfig, kDiagnostics };

// A Request carrying only the kind (its own fields at their defaults) and the id.
dish_api::Request make_request(RequestKind kind, std::uint64_t id);

// Whether the response carries the reply of the kind's own type.
bool has_reply_of(const dish_api::Response& response, RequestKind kind);

// "status: {code}, message: {quoted message}, details: {quoted details}, metadata: {trailers}".
std::string status_text(const grpc::Status& status, const grpc::ClientContext& context);

// The response's payload alone in protobuf's one-line debug form, "dish_get_history { current: 5 }".
std::string payload_text(const dish_api::Response& response);

// get_status with request id 1. Fails with "get_status {endpoint}: {status text}", "... empty
// response" or "... unexpected response variant {payload}"; timed out when the deadline passed.
std::expected<dish_api::Response, DishFailure> get_status(const std::shared_ptr<grpc::Channel>& channel,
                                                          std::string_view endpoint,
                                                          std::chrono::system_clock::time_point deadline);

}  // namespace brix::starlink
