// Where errors become answers, once: the layer that runs the rest of the chain and answers
// whatever it throws. An AppError answers {"error": its public text} with its status; an
// Internal one, or any other exception, answers 500 with the fixed text and leaves its cause,
// cleaned of control characters, in the process log. It sits inside the access log and the
// header layers, so error answers carry their headers and are logged with their final status.
// Stateless; any pool thread.
#pragma once

#include "error/app_error.hpp"
#include "http/handler.hpp"

namespace brix::http {

Response answer_errors(Request& request, const Handler& next);

// The answer of one error.
Response error_answer(const AppError& error);

// The answer to the exception being handled; call only inside a catch block. For the
// boundaries outside the layer chain (a blocking-pool task) and for tests that call a handler.
Response current_exception_answer();

}  // namespace brix::http
