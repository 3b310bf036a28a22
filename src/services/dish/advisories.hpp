// The operator advisories derived from an assembled dish status document: each names one
// condition of the terminal that matters for flying with it (service restricted, wrong plan for
// motion, packet loss, latency, slow Ethernet, obstruction, power save, failed self-test, low
// input power, weak signal). Reads the document through shape-tolerant lookups: a missing or
// differently shaped member only makes its test false. Pure; safe from any thread.
#pragma once

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace brix::starlink {

// Appends {severity, code, title, detail} unless the list already holds an advisory of that code.
void recommendation(boost::json::array& list, std::string_view severity, std::string_view code, std::string_view title,
                    std::string_view detail);

// The advisories of the ten tests, in their fixed order; empty when none fires.
boost::json::array recommendations(const boost::json::object& document);

}  // namespace brix::starlink
