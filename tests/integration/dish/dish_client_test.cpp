// The dish client against real sockets: the fake dish (a gRPC server built from the same
// device.proto), a closed port and a TCP listener that never speaks HTTP/2.
#include "services/dish/dish_calls.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <chrono>

#include <fmt/ranges.h>

#include "platform/process_threads.hpp"
#include "proto/device.grpc.pb.h"
#include "services/dish/dish_channel.hpp"
#include "support/eventually.hpp"
#include "support/fake_dish.hpp"
#include "support/loopback_port.hpp"

namespace brix::starlink {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;
using test::FakeDish;
using test::LoopbackPort;

// Drives the dish client over loopback sockets and checks both its results and the exact error
// texts. A test usually starts a fake dish, scripts a reply, error or delay for a request kind,
// opens a channel to it and then sends requests, each step with its own absolute deadline counted
// from now. Failures carry a text and a timed_out flag, so refusals and expired deadlines can be
// told apart. Kinds without a script are answered with Unimplemented, which some tests use on
// purpose.
system_clock::time_point in(std::chrono::milliseconds ms) {
    return system_clock::now() + ms;
}

std::string loopback(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// Whether every declared field of the message and of its groups is set.
bool every_field_set(const google::protobuf::Message& message) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        // Reflection allows HasField on singular fields only, so a repeated field is judged by its
        // size and counts as unset when empty.
        if (field->is_repeated() ? reflection->FieldSize(message, field) == 0 : !reflection->HasField(message, field))
            return false;
        // Recursion covers singular groups only; the elements inside a repeated message field are
        // not looked into.
        if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated() &&
            !every_field_set(reflection->GetMessage(message, field)))
            return false;
    }
    return true;
}

TEST(DishChannel, RefusedPortFailsAtOnceWithTheEndpoint) {
    const LoopbackPort closed(LoopbackPort::Kind::kClosed);
    const auto started = steady_clock::now();
    const auto channel = open_dish_channel(loopback(closed.port()), in(std::chrono::seconds(5)));
    ASSERT_FALSE(channel);
    // The deadline is 5 s away, so finishing within 1 s shows that a refusal is reported when it
    // happens and not when the deadline runs out.
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(channel.error().timed_out);
    EXPECT_TRUE(channel.error().error.starts_with("connect " + loopback(closed.port()) + ": "))
        << channel.error().error;
}

TEST(DishChannel, ListenerThatNeverSpeaksStaysConnectingUntilTheDeadline) {
    // The TCP connection can succeed here, but no HTTP/2 settings ever arrive, so the channel does
    // not become ready and only the 300 ms deadline ends the wait.
    const LoopbackPort silent_peer(LoopbackPort::Kind::kListening);
    const auto channel = open_dish_channel(loopback(silent_peer.port()), in(std::chrono::milliseconds(300)));
    ASSERT_FALSE(channel);
    EXPECT_TRUE(channel.error().timed_out) << channel.error().error;
}

TEST(DishChannel, OnlyHttpAndHttpsEndpointsAreUsed) {
    // In order: no scheme, a foreign scheme, a scheme without a host, and a unix address, a form
    // that gRPC itself would accept as a target.
    for (const auto* endpoint : {"127.0.0.1:9200", "ftp://127.0.0.1:9200", "http://", "unix:/tmp/dish"}) {
        const auto channel = open_dish_channel(endpoint, in(std::chrono::seconds(1)));
        ASSERT_FALSE(channel) << endpoint;
        EXPECT_EQ(channel.error().error, std::string("connect ") + endpoint + ": unsupported endpoint");
    }
}

TEST(DishCalls, GetStatusCarriesEveryDeclaredFieldBothWays) {
    FakeDish dish;
    dish_api::Response scripted;
    *scripted.mutable_dish_get_status() = test::every_field_status_reply();
    scripted.set_api_version(28);
    scripted.mutable_status()->set_code(3);
    scripted.mutable_status()->set_message("fine");
    // Guards the sample itself: a field left unset in it would be equal on both sides even if the
    // client lost it, and the comparison below would prove nothing.
    ASSERT_TRUE(every_field_set(scripted.dish_get_status()));
    dish.script(dish_api::Request::kGetStatus, {.reply = scripted});

    auto channel = open_dish_channel(dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_TRUE(channel) << channel.error().error;
    const auto response = get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_TRUE(response) << response.error().error;
    EXPECT_TRUE(
        google::protobuf::util::MessageDifferencer::Equals(response->dish_get_status(), scripted.dish_get_status()))
        << response->dish_get_status().ShortDebugString();
    EXPECT_EQ(response->api_version(), 28u);
    EXPECT_EQ(response->status().message(), "fine");

    const auto request = dish.last_request(dish_api::Request::kGetStatus);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id(), 1u);
    // Equal encoded size to a request built with the same kind and id means the client added no
    // further fields on the way.
    EXPECT_EQ(request->ByteSizeLong(), make_request(RequestKind::kGetStatus, 1).ByteSizeLong());
}

TEST(DishCalls, EveryRequestKindReachesTheDishAsItsOwnKind) {
    FakeDish dish;
    auto channel = open_dish_channel(dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_TRUE(channel) << channel.error().error;
    const std::pair<RequestKind, dish_api::Request::RequestCase> kinds[] = {
        {RequestKind::kGetLocation, dish_api::Request::kGetLocation},
        {RequestKind::kContext, dish_api::Request::kDishGetContext},
        {RequestKind::kHistory, dish_api::Request::kGetHistory},
        {RequestKind::kObstructionMap, dish_api::Request::kDishGetObstructionMap},
        {RequestKind::kConfig, dish_api::Request::kDishGetConfig},
        {RequestKind::kDiagnostics, dish_api::Request::kGetDiagnostics}};
    // Only the arrival of each request matters, so the call's status is ignored; none of these
    // kinds has a script.
    auto stub = dish_api::Device::NewStub(*channel);
    // The fake dish must see the same id that was put into the request, and the increment in the
    // comparison then moves on to the next: location carries 2, context 3, up to diagnostics with
    // 7.
    std::uint64_t id = 2;
    for (const auto& [kind, wire_case] : kinds) {
        grpc::ClientContext context;
        dish_api::Response response;
        stub->Handle(&context, make_request(kind, id), &response);
        const auto seen = dish.last_request(wire_case);
        ASSERT_TRUE(seen) << wire_case;
        EXPECT_EQ(seen->id(), id++);
    }
}

TEST(DishCalls, GetStatusFailuresNameTheEndpointAndWhatCameBack) {
    FakeDish dish;
    auto channel = open_dish_channel(dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_TRUE(channel) << channel.error().error;
    const auto prefix = "get_status " + dish.endpoint() + ": ";

    // Nothing is scripted yet, so the dish itself refuses the call and the client has to render a
    // gRPC status.
    auto failure = get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_FALSE(failure);
    EXPECT_TRUE(failure.error().error.starts_with(
        prefix + R"(status: Unimplemented, message: "not scripted", details: "", metadata: {)"))
        << failure.error().error;

    // An empty script makes the call succeed with a response in which no variant is set, which
    // must still count as a failure.
    dish.script(dish_api::Request::kGetStatus, {});
    failure = get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().error, prefix + "empty response");

    // A successful call with the wrong variant is reported by the variant's name and its contents
    // in text form.
    dish_api::Response other;
    other.mutable_dish_get_history()->set_current(5);
    dish.script(dish_api::Request::kGetStatus, {.reply = other});
    failure = get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().error, prefix + "unexpected response variant dish_get_history { current: 5 }");

    // The reply comes after 2000 ms but the call may take only 200 ms, so its own deadline ends it
    // on a channel that is already open.
    dish.script(dish_api::Request::kGetStatus, {.reply = other, .delay = std::chrono::milliseconds(2000)});
    failure = get_status(*channel, dish.endpoint(), in(std::chrono::milliseconds(200)));
    ASSERT_FALSE(failure);
    EXPECT_TRUE(failure.error().timed_out);
}

TEST(DishCalls, StatusTextQuotesTheMessageAndListsTheTrailers) {
    FakeDish dish;
    dish.script(dish_api::Request::kGetStatus,
                {.error = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no \"way\"", "\x01")});
    auto channel = open_dish_channel(dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_TRUE(channel) << channel.error().error;
    const auto failure = get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
    ASSERT_FALSE(failure);
    EXPECT_TRUE(failure.error().error.ends_with(R"(status: PermissionDenied, message: "no \"way\"", details: "\u{1}", )"
                                                R"(metadata: {"grpc-status-details-bin": "\u{1}"})"))
        << failure.error().error;
}

// gRPC starts threads of its own; once its last channel and server are gone it ends them, so
// the server's shutdown report stays clean after a poll.
TEST(DishCalls, GrpcThreadsEndWithTheLastChannel) {
    // Sorting makes two snapshots comparable whatever order the threads are listed in, while
    // repeated names still count.
    const auto sorted_threads = [] {
        auto names = platform::other_thread_names();
        std::ranges::sort(names);
        return names;
    };
    const auto before = sorted_threads();
    {
        // The channel is declared after the dish, so it is destroyed first and the server goes
        // last; both must be gone before the threads are compared again.
        FakeDish dish;
        dish.script(dish_api::Request::kGetStatus, {});
        auto channel = open_dish_channel(dish.endpoint(), in(std::chrono::seconds(5)));
        ASSERT_TRUE(channel);
        (void)get_status(*channel, dish.endpoint(), in(std::chrono::seconds(5)));
        // Without this check the test would also pass if no additional thread had ever been
        // started.
        EXPECT_NE(sorted_threads(), before);
    }
    // gRPC winds its threads down in the background after the last object is gone, so the old list
    // is given up to 5 s to return.
    EXPECT_TRUE(test::eventually([&] { return sorted_threads() == before; }, std::chrono::seconds(5)))
        << "threads left: " << fmt::format("{}", fmt::join(sorted_threads(), ", "));
}

}  // namespace
}  // namespace brix::starlink
