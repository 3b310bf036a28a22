// The boundary of the dish client: gRPC, protobuf, Abseil and the device API's generated code.
// That stack lives in a module beside the binary (brix-dish.so), loaded by the first poll, so a
// server whose dish is never asked about never maps those libraries.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"

namespace brix::starlink {

// What the module does: one poll of one endpoint (dish_status.hpp, as it says).
class DishClient {
public:
    virtual ~DishClient() = default;

    virtual std::expected<boost::json::object, std::string> poll(std::string_view endpoint, const Clock& clock,
                                                                 std::chrono::milliseconds limit) const = 0;
};

inline constexpr std::string_view kDishModuleFile = "brix-dish.so";
inline constexpr const char* kDishClientSymbol = "brix_dish_client";
// The generated device API the module loads from beside itself.
inline constexpr std::string_view kDishProtoLibraryFile = "libbrix-dish-proto.so";

// The module beside the running binary, loaded on the first call and kept; a failed load is tried
// again at the next. Error: "load {path}: {reason}". Threads: any.
std::expected<const DishClient*, std::string> dish_client();

}  // namespace brix::starlink
