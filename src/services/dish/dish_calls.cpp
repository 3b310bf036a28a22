/*
 * Builds the requests sent to the dish, recognises the replies and turns gRPC results into error
 * text. make_request and has_reply_of are two halves of one mapping, so a new RequestKind needs a
 * case in both. get_status makes one blocking call with such a request and narrows the result step
 * by step, from timeout and transport failure through an empty reply to a wrong variant, before
 * handing back the whole response. Nothing is kept between calls.
 */
#include "services/dish/dish_calls.hpp"

#include <array>

#include <fmt/format.h>

#include "proto/device.grpc.pb.h"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::starlink {
namespace {

// Indexed by the numeric gRPC status code, so the order must follow the codes from 0 to 16; entry
// 4, for instance, is DeadlineExceeded.
constexpr std::array<std::string_view, 17> kCodeNames{
    "Ok",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// A code past the table keeps its number: 17 becomes "Code(17)". A negative code turns into a huge
// index in the cast to size_t, so it takes the same path instead of reading before the array.
std::string code_name(grpc::StatusCode code) {
    const auto index = static_cast<std::size_t>(code);
    if (index < kCodeNames.size()) return std::string(kCodeNames[index]);
    return fmt::format("Code({})", static_cast<int>(code));
}

// The dish's own texts may be any bytes.
std::string quoted_from_outside(std::string_view bytes) {
    // Conversion comes first, so the quoting step only ever sees valid UTF-8.
    return text::quoted(text::to_valid_utf8(bytes));
}

}  // namespace

dish_api::Request make_request(RequestKind kind, std::uint64_t id) {
    dish_api::Request request;
    request.set_id(id);
    switch (kind) {
        case RequestKind::kGetStatus:
            // Calling the mutable accessor is enough to mark the submessage as present; its fields
            // stay unset, and the returned pointer isn't needed.
            request.mutable_get_status();
            break;
        case RequestKind::kGetLocation:
            request.mutable_get_location();
            break;
        case RequestKind::kContext:
            request.mutable_dish_get_context();
            break;
        case RequestKind::kHistory:
            request.mutable_get_history();
            break;
        case RequestKind::kObstructionMap:
            request.mutable_dish_get_obstruction_map();
            break;
        case RequestKind::kConfig:
            request.mutable_dish_get_config();
            break;
        case RequestKind::kDiagnostics:
            request.mutable_get_diagnostics();
            break;
    }
    return request;
}

// Reply names don't always mirror request names: get_history is answered by dish_get_history, and
// get_diagnostics by dish_get_diagnostics.
bool has_reply_of(const dish_api::Response& response, RequestKind kind) {
    switch (kind) {
        case RequestKind::kGetStatus:
            return response.has_dish_get_status();
        case RequestKind::kGetLocation:
            return response.has_get_location();
        case RequestKind::kContext:
            return response.has_dish_get_context();
        case RequestKind::kHistory:
            return response.has_dish_get_history();
        case RequestKind::kObstructionMap:
            return response.has_dish_get_obstruction_map();
        case RequestKind::kConfig:
            return response.has_dish_get_config();
        case RequestKind::kDiagnostics:
            return response.has_dish_get_diagnostics();
    }
    return false;
}

// Call this only once the RPC has finished, because the context has no trailing metadata to give
// before then.
std::string status_text(const grpc::Status& status, const grpc::ClientContext& context) {
    std::string metadata = "{";
    for (const auto& [key, value] : context.GetServerTrailingMetadata()) {
        // A size of 1 means only the opening brace is there, so the first pair gets no comma. Two
        // trailers give {"a": "1", "b": "2"}, none gives {}.
        if (metadata.size() > 1) metadata += ", ";
        // Metadata strings are not null-terminated, so the length has to be passed along.
        metadata += quoted_from_outside(std::string_view(key.data(), key.size()));
        metadata += ": ";
        metadata += quoted_from_outside(std::string_view(value.data(), value.size()));
    }
    metadata += "}";
    return fmt::format("status: {}, message: {}, details: {}, metadata: {}", code_name(status.error_code()),
                       quoted_from_outside(status.error_message()), quoted_from_outside(status.error_details()),
                       metadata);
}

std::string payload_text(const dish_api::Response& response) {
    // Works on a copy because clearing the fields would otherwise change the caller's response.
    dish_api::Response payload = response;
    payload.clear_id();
    payload.clear_status();
    payload.clear_api_version();
    return payload.ShortDebugString();
}

std::expected<dish_api::Response, DishFailure> get_status(const std::shared_ptr<grpc::Channel>& channel,
                                                          std::string_view endpoint,
                                                          std::chrono::system_clock::time_point deadline) {
    auto stub = dish_api::Device::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(deadline);
    dish_api::Response response;
    const auto status = stub->Handle(&context, make_request(RequestKind::kGetStatus, 1), &response);
    // Tested before the general failure branch, which would also match but leave timed_out false.
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
        return std::unexpected(DishFailure{fmt::format("get_status {}: timed out", endpoint), /*timed_out=*/true});
    if (!status.ok())
        return std::unexpected(DishFailure{fmt::format("get_status {}: {}", endpoint, status_text(status, context))});
    // An OK status can still come with no payload; checking that here keeps the variant message
    // below for replies that do carry one.
    if (response.response_case() == dish_api::Response::RESPONSE_NOT_SET)
        return std::unexpected(DishFailure{fmt::format("get_status {}: empty response", endpoint)});
    if (!response.has_dish_get_status())
        return std::unexpected(DishFailure{
            fmt::format("get_status {}: unexpected response variant {}", endpoint, payload_text(response))});
    return response;
}

}  // namespace brix::starlink
