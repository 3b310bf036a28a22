// One poll of one dish endpoint: connect, get_status, the six further requests, the status
// document with its sections and advisories, all under one time limit counted on the steady
// clock from the start of the attempt. Runs on the calling thread (a blocking-pool thread); no
// state is kept between polls.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "clock/clock.hpp"

namespace brix::starlink {

inline constexpr std::chrono::milliseconds kPollLimit{6000};

// The reachable document, or the attempt's error text ("connect ...", "get_status ...", or
// "timed out after 6000 ms" once the limit has passed, even after get_status had answered).
std::expected<boost::json::object, std::string> dish_status(std::string_view endpoint, const Clock& clock,
                                                            std::chrono::milliseconds limit = kPollLimit);

}  // namespace brix::starlink
