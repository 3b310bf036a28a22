// Flights derived from the track log: a flight is a run of at least five consecutive armed
// samples with no gap over ten seconds. Nothing is stored but the operator's notes; every
// listing walks the whole log once, keeping one flight open at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "clock/rfc3339.hpp"

namespace brix::telemetry {

struct FlightSummary {
    std::string start_ts;  // ts text of the first sample, as stored
    std::string end_ts;
    double duration_s = 0;  // to the millisecond
    std::uint32_t samples = 0;
    float min_alt = 0;
    float max_alt = 0;
    float max_groundspeed = 0;
    std::vector<std::string> flight_modes;  // distinct, in order of first appearance
    double distance_m = 0;                  // between samples with a 3D fix
    std::string end_reason;
    std::string note;
};

// One row of the log as the walk reads it.
struct FlightSample {
    std::string ts;
    UtcInstant time;
    double lat = 0;
    double lon = 0;
    float alt = 0;
    float groundspeed = 0;
    std::int32_t fix_type = 0;
    std::string flight_mode;
    bool armed = false;
};

// The running totals of the flight being read.
class FlightBuilder {
public:
    static constexpr std::uint32_t kMinSamples = 5;

    void add_sample(const FlightSample& sample);
    // The summary, or nothing for a run too short to be a flight.
    std::optional<FlightSummary> finish() const;

private:
    std::optional<std::pair<double, double>> previous_fix_;  // latitude, longitude
    std::string start_ts_, end_ts_;
    UtcInstant start_time_, end_time_;
    std::vector<std::string> flight_modes_;
    std::string last_mode_;
    double distance_m_ = 0;
    std::uint32_t samples_ = 0;
    float min_alt_ = std::numeric_limits<float>::infinity();
    float max_alt_ = -std::numeric_limits<float>::infinity();
    float max_groundspeed_ = 0;
    float last_groundspeed_ = 0;
};

// Great-circle distance in metres between two points given in degrees.
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// How a flight ended, from its last flight mode and last ground speed.
std::string end_reason(const std::string& last_mode, float last_groundspeed);

// Splits a time-ordered run of samples into flights, oldest first.
class FlightSplitter {
public:
    static constexpr std::int64_t kMaxGapMs = 10'000;

    void add(const FlightSample& sample);
    // Closes the open flight and hands over every flight found.
    std::vector<FlightSummary> finish();

private:
    void close();

    std::optional<FlightBuilder> open_;
    std::optional<UtcInstant> previous_time_;
    std::vector<FlightSummary> flights_;
};

// Every flight in the log with its note, newest first, read on the given (read-only)
// connection. Unreadable rows are passed over and a failure in the middle of the walk ends it;
// only a statement that cannot be prepared fails, with the database's message.
std::expected<std::vector<FlightSummary>, std::string> flight_summaries(SQLite::Database& db);

}  // namespace brix::telemetry
