/*
 * Asks the dish for six further replies at once over one channel and folds them into DishDetails.
 * The calls share a deadline and a completion queue; once all have finished, outcome_of classifies
 * each, take_location fills the location or its error, and section builds the other five. A failed
 * call costs only its own part of the result, so the function itself reports no error.
 */
#include "services/dish/dish_details.hpp"

#include <array>
#include <cstdint>
#include <tuple>

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>

#include "proto/device.grpc.pb.h"
#include "services/dish/detail_sections.hpp"
#include "services/dish/dish_calls.hpp"

namespace brix::starlink {
namespace {

// One call in flight. gRPC writes into response and status through pointers, so a Call must stay
// at its address until its completion has been taken from the queue.
struct Call {
    RequestKind kind = RequestKind::kGetLocation;
    std::uint64_t id = 0;
    std::string_view label;
    // The context outlives the reader that refers to it (members end in reverse order).
    grpc::ClientContext context;
    dish_api::Response response;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<dish_api::Response>> reader;
};

enum class Outcome { kOwnKind, kOtherKind, kNoPayload, kFailed, kTimedOut };

// The status is judged before the response, since the response means something only when the call
// succeeded.
Outcome outcome_of(const Call& call) {
    if (call.status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) return Outcome::kTimedOut;
    if (!call.status.ok()) return Outcome::kFailed;
    if (call.response.response_case() == dish_api::Response::RESPONSE_NOT_SET) return Outcome::kNoPayload;
    return has_reply_of(call.response, call.kind) ? Outcome::kOwnKind : Outcome::kOtherKind;
}

std::string timed_out_text() {
    return fmt::format("timed out after {} ms", kDetailLimit.count());
}

// Gives either the built section or an unavailable one carrying the reason. build runs only for a
// reply of the call's own kind, so it can read its submessage without checking.
boost::json::value section(const Call& call, boost::json::object (*build)(const dish_api::Response&)) {
    switch (outcome_of(call)) {
        case Outcome::kOwnKind:
            return build(call.response);
        case Outcome::kOtherKind:
            return unavailable_section(call.label, "unexpected " + payload_text(call.response));
        case Outcome::kNoPayload:
            return empty_response_section(call.label);
        case Outcome::kFailed:
            return unavailable_section(call.label, status_text(call.status, call.context));
        case Outcome::kTimedOut:
            return unavailable_section(call.label, timed_out_text());
    }
    return nullptr;
}

void take_location(const Call& call, std::string_view endpoint, DishDetails& details) {
    switch (outcome_of(call)) {
        case Outcome::kOwnKind:
            // A reply without a position is not an error: location and location_error are both
            // left as they were.
            if (call.response.get_location().has_lla()) details.location = location_json(call.response.get_location());
            return;
        case Outcome::kOtherKind:
            details.location_error = "unexpected location response variant " + payload_text(call.response);
            return;
        case Outcome::kNoPayload:
            details.location_error = "empty location response";
            return;
        case Outcome::kFailed:
            details.location_error =
                fmt::format("get_location {}: {}", endpoint, status_text(call.status, call.context));
            return;
        case Outcome::kTimedOut:
            details.location_error = fmt::format("get_location {}: {}", endpoint, timed_out_text());
            return;
    }
}

}  // namespace

DishDetails dish_details(const std::shared_ptr<grpc::Channel>& channel, std::string_view endpoint,
                         std::chrono::system_clock::time_point latest) {
    // The earlier of the two limits wins. Because the calls run side by side under this one
    // deadline, six slow replies take no longer than one.
    const auto deadline = std::min(std::chrono::system_clock::now() + kDetailLimit, latest);
    // The order matters: the code below picks results by position, calls[0] for the location up to
    // calls[5] for diagnostics. The ids carry on from the 1 used by get_status.
    constexpr std::array<std::tuple<RequestKind, std::uint64_t, std::string_view>, 6> kCalls{{
        {RequestKind::kGetLocation, 2, "get_location"},
        {RequestKind::kContext, 3, "dish_get_context"},
        {RequestKind::kHistory, 4, "dish_get_history"},
        {RequestKind::kObstructionMap, 5, "dish_get_obstruction_map"},
        {RequestKind::kConfig, 6, "dish_get_config"},
        {RequestKind::kDiagnostics, 7, "dish_get_diagnostics"},
    }};
    std::array<Call, kCalls.size()> calls;
    // The fields are assigned in place because a ClientContext can be neither copied nor moved.
    for (std::size_t i = 0; i < calls.size(); ++i) std::tie(calls[i].kind, calls[i].id, calls[i].label) = kCalls[i];
    auto stub = dish_api::Device::NewStub(channel);
    grpc::CompletionQueue queue;
    for (auto& call : calls) {
        call.context.set_deadline(deadline);
        call.reader = stub->PrepareAsyncHandle(&call.context, make_request(call.kind, call.id), &queue);
        call.reader->StartCall();
        // Finish only registers where the results go and returns at once; failures show up later
        // in call.status.
        call.reader->Finish(&call.response, &call.status, &call);
    }
    // Every call ends by its deadline, so this wait is bounded too.
    void* tag = nullptr;
    // Neither tag nor ok is examined: the loop just counts completions, and each outcome is read
    // from its Call afterwards.
    bool ok = false;
    for (std::size_t finished = 0; finished < calls.size() && queue.Next(&tag, &ok); ++finished) {
    }
    // gRPC requires a queue to be shut down and drained before it is destroyed; Next returns false
    // once nothing is left.
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }

    DishDetails details;
    take_location(calls[0], endpoint, details);
    details.context = section(calls[1], [](const dish_api::Response& r) { return context_json(r.dish_get_context()); });
    details.history = section(calls[2], [](const dish_api::Response& r) { return history_json(r.dish_get_history()); });
    details.obstruction_map = section(
        calls[3], [](const dish_api::Response& r) { return obstruction_map_json(r.dish_get_obstruction_map()); });
    details.config = section(calls[4], [](const dish_api::Response& r) { return config_json(r.dish_get_config()); });
    details.diagnostics =
        section(calls[5], [](const dish_api::Response& r) { return diagnostics_json(r.dish_get_diagnostics()); });
    return details;
}

}  // namespace brix::starlink
