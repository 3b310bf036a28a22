// The one shape of a later answer made from a wait that hands a waiter its result (a shared pass,
// a service method that takes a waiter): the handler names how to start the wait and how to turn
// its result into the answer, and this does the plumbing between them and the completion.
#pragma once

#include <utility>

#include "http/completion.hpp"
#include "http/response.hpp"

namespace brix::http {

// start(waiter) begins the wait; the waiter runs where the wait ends (a pass's thread) and only
// fires the completion, so answer(result) runs on the blocking pool and what it throws is
// answered as any handler's error. Both are copied, so they hold references or small values.
template <class Start, class Answer>
Response answer_later(Start start, Answer answer) {
    return Response::later([start = std::move(start), answer = std::move(answer)](Completion done) {
        start([answer, done = std::move(done)](auto result) mutable {
            std::move(done)([answer, result = std::move(result)] { return answer(result); });
        });
    });
}

}  // namespace brix::http
