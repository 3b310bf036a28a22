/*
 * Polls one dish in a fixed chain: open a channel, ask get_status over it, gather the further
 * details on the same channel, then build one sorted JSON document. A failed connection or
 * get_status ends the poll with an error text, while the details bring their own failures into the
 * document. All the steps draw on one steady deadline, so time spent early leaves less for what
 * follows.
 */
#include "services/dish/dish_status.hpp"

#include <optional>

#include <fmt/format.h>

#include "json/sorted_object.hpp"
#include "services/dish/advisories.hpp"
#include "services/dish/dish_calls.hpp"
#include "services/dish/dish_channel.hpp"
#include "services/dish/dish_details.hpp"
#include "services/dish/readings.hpp"
#include "services/dish/set_members.hpp"
#include "services/dish/status_document.hpp"

namespace brix::starlink {

std::expected<boost::json::object, std::string> dish_status(std::string_view endpoint, const Clock& clock,
                                                            std::chrono::milliseconds limit) {
    const auto deadline = clock.steady_now() + limit;
    // gRPC takes its deadlines on the wall clock; each one is the steady time still left.
    const auto grpc_deadline = [&] { return std::chrono::system_clock::now() + (deadline - clock.steady_now()); };
    // A timeout names the whole limit, not the time the failing step had: a get_status that starts
    // with 2000 ms left and runs out still reports "timed out after 6000 ms" under the default
    // limit.
    const auto failed = [&](const DishFailure& failure) {
        return failure.timed_out ? fmt::format("timed out after {} ms", limit.count()) : failure.error;
    };

    const auto channel = open_dish_channel(endpoint, grpc_deadline());
    if (!channel) return std::unexpected(failed(channel.error()));
    const auto response = get_status(*channel, endpoint, grpc_deadline());
    if (!response) return std::unexpected(failed(response.error()));

    auto details = dish_details(*channel, endpoint, grpc_deadline());
    std::optional<boost::json::value> api_status;
    if (response->has_status())
        api_status =
            json::sorted_object({{"code", response->status().code()}, {"message", text(response->status().message())}});
    auto document = status_document(endpoint, response->api_version(), api_status, response->dish_get_status(),
                                    details.location, details.location_error, clock.system_now());
    set_members(document, {{"context", std::move(details.context)},
                           {"history", std::move(details.history)},
                           {"obstruction_map", std::move(details.obstruction_map)},
                           {"config", std::move(details.config)},
                           {"diagnostics", std::move(details.diagnostics)}});
    // Needs its own call after the one above, so that recommendations is handed the document with
    // the sections already in it.
    set_members(document, {{"recommendations", recommendations(document)}});

    // Strictly later than the deadline: a document finished exactly on it is still returned.
    if (clock.steady_now() > deadline) return std::unexpected(fmt::format("timed out after {} ms", limit.count()));
    return document;
}

}  // namespace brix::starlink
