/*
 * Moves the target out before calling it, so whichever comes first, firing or abandoning, leaves
 * nothing for the other to finish.
 */
#include "http/completion.hpp"

#include <utility>

#include "http/answer_errors.hpp"
#include "http/response.hpp"

namespace brix::http {

Completion& Completion::operator=(Completion&& other) noexcept {
    if (this != &other) {
        // The wait this completion already stood for is answered before its target is replaced;
        // the self-assignment test keeps a completion from abandoning itself.
        abandon();
        target_ = std::move(other.target_);
    }
    return *this;
}

Completion::~Completion() {
    abandon();
}

void Completion::operator()(Work work) && {
    if (auto target = std::exchange(target_, nullptr)) target->finish(std::move(work));
}

void Completion::after(std::chrono::steady_clock::duration delay, Work work) && {
    if (auto target = std::exchange(target_, nullptr)) target->finish_after(delay, std::move(work));
}

void Completion::abandon() {
    if (auto target = std::exchange(target_, nullptr))
        target->finish([] { return error_answer(AppError::internal("a waiting answer was dropped unanswered")); });
}

}  // namespace brix::http
