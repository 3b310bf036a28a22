/*
 * Builds the errors whose cause must stay internal and maps each kind to its name and HTTP status.
 * The internal, database and hash factories all end in the same constructor call, which pairs the
 * fixed public text with the given cause. One table function serves both status() and debug(), so
 * the two cannot disagree about a kind.
 */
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
        case kBadRequest:
            return {"BadRequest", 400};
        case kUnauthorized:
            return {"Unauthorized", 401};
        case kForbidden:
            return {"Forbidden", 403};
        case kNotFound:
            return {"NotFound", 404};
        case kConflict:
            return {"Conflict", 409};
        case kInternal:
            return {"Internal", 500};
        case kServiceUnavailable:
            return {"ServiceUnavailable", 503};
        case kTooManyRequests:
            return {"TooManyRequests", 429};
        case kInsufficientStorage:
            return {"InsufficientStorage", 507};
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new kind lacks its entry.
    return {"Internal", 500};
}

}  // namespace

AppError AppError::internal(std::string cause) {
    return {Kind::kInternal, std::string(kInternalText), std::move(cause)};
}

AppError AppError::database(std::string_view cause) {
    // The prefix and detail go into the cause; the client still reads only kInternalText.
    return internal("Database error: " + text::to_valid_utf8(cause));
}

AppError AppError::from_bcrypt(std::string_view description) {
    return internal("Hash error: " + text::to_valid_utf8(description));
}

bool AppError::storage_full() const {
    // Recognised by wording alone, so code that builds a cause must keep these phrases intact, or
    // the error is answered as 500 instead of 507.
    return kind_ == Kind::kInternal &&
           (cause_.contains("database or disk is full") || cause_.contains("No space left on device"));
}

int AppError::status() const {
    return info(kind_).status;
}

const char* AppError::what() const noexcept {
    // The pointer refers to the error's own string and is valid only while that object lives
    // unchanged.
    return kind_ == Kind::kInternal ? cause_.c_str() : public_text_.c_str();
}

std::string AppError::debug() const {
    return std::string(info(kind_).name) + "(" + text::quoted(what()) + ")";
}

}  // namespace brix
