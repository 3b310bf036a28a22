#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brix {
namespace {

TEST(AppError, StatusBodyAndDebugFormPerKind) {
    using enum AppError::Kind;
    struct Case {
        AppError error;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {AppError::bad_request("bad"), 400, R"({"error":"bad"})"},
        {AppError::unauthorized("Invalid token"), 401, R"({"error":"Invalid token"})"},
        {AppError::forbidden("Admin access required"), 403, R"({"error":"Admin access required"})"},
        {AppError::not_found(""), 404, R"({"error":""})"},
        {AppError::conflict("say \"no\"\\\n"), 409, R"({"error":"say \"no\"\\\n"})"},
        {AppError::internal("secret cause"), 500, R"({"error":"Internal server error"})"},
        {AppError::service_unavailable("busy"), 503, R"({"error":"busy"})"},
        {AppError::too_many_requests("slow down"), 429, R"({"error":"slow down"})"},
    };
    for (const auto& c : cases) {
        const auto response = AppError::error_response(c.error);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_EQ(std::get<std::string>(response.body()), c.body);
        EXPECT_EQ(response.headers().fields().size(), 1u);
        EXPECT_EQ(response.headers().get("Content-Type"), "application/json");
    }
    EXPECT_EQ(AppError::not_found("Recording not found").debug(), "NotFound(\"Recording not found\")");
    EXPECT_STREQ(AppError::forbidden("text only").what(), "text only");
}

TEST(AppError, Conversions) {
    EXPECT_EQ(AppError::from_sqlite(std::runtime_error("database is locked")).message(),
              "Database error: database is locked");
    EXPECT_EQ(AppError::from_bcrypt("invalid cost").message(), "Hash error: invalid cost");
    EXPECT_EQ(AppError::internal().message(), "Internal server error");
    EXPECT_EQ(AppError::from_sqlite(std::runtime_error("x")).kind(), AppError::Kind::Internal);
}

}  // namespace
}  // namespace brix
