// The dish status answer of one request: a fresh cache entry for the same endpoint list, or a
// poll of the endpoints in order (each under its own limit), whose document, reachable or not,
// is annotated, stored in the cache and returned. Runs on the calling (blocking-pool) thread: at
// most kPollLimit per endpoint tried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "clock/clock.hpp"
#include "services/dish/dish_status_cache.hpp"

namespace brix::starlink {

// The answer when no endpoint answered: the first endpoint, all of them, the last error.
boost::json::object unreachable_document(const std::vector<std::string>& endpoints, std::string_view error,
                                         Clock::System now);

boost::json::value status_answer(DishStatusCache& cache, const Clock& clock, const std::vector<std::string>& endpoints,
                                 bool refresh);

}  // namespace brix::starlink
