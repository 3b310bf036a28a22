#include "error/app_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "logger/process_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix {

namespace {

struct KindInfo {
    std::string_view name;
    int status;
};

KindInfo info(AppError::Kind kind) {
    using enum AppError::Kind;
    switch (kind) {
        case BadRequest: return {"BadRequest", 400};
        case Unauthorized: return {"Unauthorized", 401};
        case Forbidden: return {"Forbidden", 403};
        case NotFound: return {"NotFound", 404};
        case Conflict: return {"Conflict", 409};
        case Internal: return {"Internal", 500};
        case ServiceUnavailable: return {"ServiceUnavailable", 503};
        case TooManyRequests: return {"TooManyRequests", 429};
    }
    return {"Internal", 500};
}

}  // namespace

AppError AppError::from_sqlite(const std::exception& error) {
    return internal("Database error: " + text::to_valid_utf8(error.what()));
}

AppError AppError::from_bcrypt(std::string_view description) {
    return internal("Hash error: " + text::to_valid_utf8(description));
}

int AppError::status() const { return info(kind_).status; }

std::string AppError::debug() const { return std::string(info(kind_).name) + "(" + text::quoted(message_) + ")"; }

http::Response AppError::error_response(const AppError& error) {
    std::string_view body = error.message_;
    if (error.kind_ == Kind::Internal) {
        static const auto log = log::target("brix_server::error");
        log->error("Internal error: {}", text::to_valid_utf8(error.message_));
        body = "Internal server error";
    }
    // The JSON writer needs valid UTF-8 to escape; a handler's text may carry outside bytes.
    boost::json::object object;
    object["error"] = text::to_valid_utf8(body);
    return http::Response::json(error.status(), object);
}

http::Response AppError::from_current_exception() {
    try {
        throw;
    } catch (const AppError& error) {
        return error_response(error);
    } catch (const std::exception& error) {
        return error_response(internal(error.what()));
    } catch (...) {
        return error_response(internal());
    }
}

}  // namespace brix
