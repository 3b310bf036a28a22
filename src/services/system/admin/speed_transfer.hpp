// The download and upload of the speed test, each one curl run that reports its own speed.
// Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/json/object.hpp>

#include "programs/program_run.hpp"

namespace brix::system {

// Beyond curl's own --max-time of 15 s.
inline constexpr std::chrono::seconds kCurlTimeLimit{20};
inline constexpr std::size_t kUploadBytes = 4194304;

// {"bytes_per_sec", "mbps"} from curl's speed output, each null when not a finite number; or
// {"error"} naming why curl gave none.
boost::json::object transfer_result(const programs::ProgramRun& run);

// GET of the URL, the body written to /dev/null.
boost::json::object download_speed(const std::string& url);

// POST of kUploadBytes zero bytes to the URL, streamed from head through a pipe. The URL is the
// shell's positional parameter, never part of its script.
boost::json::object upload_speed(const std::string& url);

}  // namespace brix::system
