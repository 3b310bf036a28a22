// Later answers without a connection, for handler-level tests and the benchmarks that call the
// application directly: a stand-in for the connection catches what the completion is fired with.
#pragma once

#include <chrono>
#include <optional>

#include "http/response.hpp"

namespace brix::test {

// What a later answer's completion was fired with: the wait it asked for (zero for none) and the
// work that makes the answer.
struct FiredCompletion {
    std::chrono::steady_clock::duration delay{};
    http::Completion::Work work;
};

// Starts a later answer and waits for its completion to fire; nothing after 10 s, or when the
// answer is not a later one.
std::optional<FiredCompletion> fired_completion(http::Response& later);

// The answer itself: a later one awaited (its wait, a timer's too, taken as over) and its work
// run, a thrown error turned into its answer; any other as it is.
http::Response awaited(http::Response response);

}  // namespace brix::test
