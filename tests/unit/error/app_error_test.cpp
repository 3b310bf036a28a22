/*
 * Checks the texts an application error carries: the public text, the cause and a debug form. For
 * internal errors the public text is fixed and the real cause shows only in the other two.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brix {
namespace {

TEST(AppError, AnInternalErrorKeepsItsCauseApartFromTheFixedText) {
    struct Case {
        AppError error;
        std::string_view public_text;
        std::string_view cause;
        std::string_view debug;
    };
    // Database and bcrypt errors are internal errors whose cause gets a prefix. An internal error
    // made without a cause uses the fixed public text as its cause.
    const Case cases[] = {
        {AppError::not_found("Recording not found"), "Recording not found", "", "NotFound(\"Recording not found\")"},
        {AppError::internal("disk full"), "Internal server error", "disk full", "Internal(\"disk full\")"},
        {AppError::internal(), "Internal server error", "Internal server error", "Internal(\"Internal server error\")"},
        {AppError::database("database is locked"), "Internal server error", "Database error: database is locked",
         "Internal(\"Database error: database is locked\")"},
        {AppError::from_bcrypt("invalid cost"), "Internal server error", "Hash error: invalid cost",
         "Internal(\"Hash error: invalid cost\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.public_text(), c.public_text) << c.debug;
        EXPECT_EQ(c.error.cause(), c.cause) << c.debug;
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    EXPECT_STREQ(AppError::forbidden("text only").what(), "text only");
    // For an internal error what() returns the cause, so it belongs in logs and not in an answer.
    EXPECT_STREQ(AppError::internal("secret cause").what(), "secret cause");
    EXPECT_EQ(AppError::database("x").kind(), AppError::Kind::kInternal);
}

}  // namespace
}  // namespace brix
