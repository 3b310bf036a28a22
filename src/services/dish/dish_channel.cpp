/*
 * Turns an endpoint URL into a connected gRPC channel or a DishFailure. The scheme picks the
 * credentials and the rest becomes the target; the channel is then driven to the ready state
 * before it is returned, so connection errors surface here and not in the first call.
 */
#include "services/dish/dish_channel.hpp"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <fmt/format.h>

namespace brix::starlink {
namespace {

constexpr std::string_view kPlain = "http://";
constexpr std::string_view kTls = "https://";

}  // namespace

std::expected<std::shared_ptr<grpc::Channel>, DishFailure> open_dish_channel(
    std::string_view endpoint, std::chrono::system_clock::time_point deadline) {
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    std::string_view target;
    if (endpoint.starts_with(kPlain)) {
        target = endpoint.substr(kPlain.size());
        credentials = grpc::InsecureChannelCredentials();
    } else if (endpoint.starts_with(kTls)) {
        target = endpoint.substr(kTls.size());
        credentials = grpc::SslCredentials(grpc::SslCredentialsOptions{});
    }
    if (!credentials || target.empty())
        return std::unexpected(DishFailure{fmt::format("connect {}: unsupported endpoint", endpoint)});

    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = grpc::CreateCustomChannel(std::string(target), credentials, arguments);

    // WaitForConnected would retry a refused port until the deadline; a failed attempt ends the
    // wait at once instead.
    for (auto state = channel->GetState(true); state != GRPC_CHANNEL_READY; state = channel->GetState(true)) {
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN)
            return std::unexpected(DishFailure{fmt::format("connect {}: failed to connect to {}", endpoint, target)});
        // Returns false only when the deadline passes with the state unchanged.
        if (!channel->WaitForStateChange(state, deadline))
            return std::unexpected(DishFailure{fmt::format("connect {}: still connecting at the deadline", endpoint),
                                               /*timed_out=*/true});
    }
    return channel;
}

}  // namespace brix::starlink
