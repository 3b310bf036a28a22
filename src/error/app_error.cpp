#include "error/app_error.hpp"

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
        case InsufficientStorage: return {"InsufficientStorage", 507};
    }
    return {"Internal", 500};
}

}  // namespace

AppError AppError::internal(std::string cause) {
    return {Kind::Internal, std::string(kInternalText), std::move(cause)};
}

AppError AppError::from_sqlite(const std::exception& error) {
    return internal("Database error: " + text::to_valid_utf8(error.what()));
}

AppError AppError::from_bcrypt(std::string_view description) {
    return internal("Hash error: " + text::to_valid_utf8(description));
}

int AppError::status() const { return info(kind_).status; }

const char* AppError::what() const noexcept {
    return kind_ == Kind::Internal ? cause_.c_str() : public_text_.c_str();
}

std::string AppError::debug() const { return std::string(info(kind_).name) + "(" + text::quoted(what()) + ")"; }

}  // namespace brix
