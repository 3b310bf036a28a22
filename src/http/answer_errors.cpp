#include "http/answer_errors.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "logger/process_log.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::http {

Response answer_errors(Request& request, const Handler& next) {
    try {
        return next(request);
    } catch (...) {
        return current_exception_answer();
    }
}

Response error_answer(const AppError& error) {
    static const auto log = log::target("brix_server::error");
    // A write refused for want of space says so, as the recording's own refusal does; the cause
    // stays in the process log.
    if (error.storage_full()) {
        log->warn("Insufficient storage: {}", text::sanitize_for_log(error.cause()));
        return error_answer(AppError::insufficient_storage(std::string(AppError::kStorageFullText)));
    }
    if (error.kind() == AppError::Kind::kInternal) {
        log->error("Internal error: {}", text::sanitize_for_log(error.cause()));
    }
    // The JSON writer needs valid UTF-8 to escape; a handler's text may carry outside bytes.
    boost::json::object object;
    object["error"] = text::to_valid_utf8(error.public_text());
    return Response::json(error.status(), object);
}

Response current_exception_answer() {
    try {
        throw;
    } catch (const AppError& error) {
        return error_answer(error);
    } catch (const std::exception& error) {
        return error_answer(AppError::internal(error.what()));
    } catch (...) {
        return error_answer(AppError::internal());
    }
}

}  // namespace brix::http
