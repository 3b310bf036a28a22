/*
 * Checks how errors become HTTP answers with a status and a JSON body. error_answer is called
 * directly for each kind of error, then answer_errors runs handlers that return or throw while a
 * log capture collects what is written. Internal causes go to the log and the client gets a fixed
 * text, but a cause that tells of a full disk becomes a 507 with a text of its own.
 */
#include "http/answer_errors.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/log_capture.hpp"

namespace brix::http {
namespace {

// Joined by hand without escaping, so it matches only while the text holds no character that JSON
// must escape.
const std::string kStorageFullBody = R"({"error":")" + std::string(AppError::kStorageFullText) + R"("})";

TEST(ErrorAnswers, StatusAndBodyPerKind) {
    struct Case {
        AppError error;
        int status;
        std::string body;
    };
    // An empty text still yields the error key, and quotes, backslashes and newlines must come out
    // escaped. The database case leaves the usual 500 because its cause reports a full disk.
    const Case cases[] = {
        {AppError::bad_request("bad"), 400, R"({"error":"bad"})"},
        {AppError::unauthorized("Invalid token"), 401, R"({"error":"Invalid token"})"},
        {AppError::forbidden("Admin access required"), 403, R"({"error":"Admin access required"})"},
        {AppError::not_found(""), 404, R"({"error":""})"},
        {AppError::conflict("say \"no\"\\\n"), 409, R"({"error":"say \"no\"\\\n"})"},
        {AppError::internal("secret cause"), 500, R"({"error":"Internal server error"})"},
        {AppError::service_unavailable("busy"), 503, R"({"error":"busy"})"},
        {AppError::too_many_requests("slow down"), 429, R"({"error":"slow down"})"},
        {AppError::insufficient_storage("no room"), 507, R"({"error":"no room"})"},
        {AppError::database("database or disk is full"), 507, kStorageFullBody},
    };
    for (const auto& c : cases) {
        const auto response = error_answer(c.error);
        EXPECT_EQ(response.status(), c.status);
        // std::get throws if the body holds another alternative, so this also requires a plain
        // string body.
        EXPECT_EQ(std::get<std::string>(response.body()), c.body);
        EXPECT_EQ(response.headers().fields().size(), 1u);
        EXPECT_EQ(response.headers().get("Content-Type"), "application/json");
    }
}

TEST(ErrorAnswers, TheLayerAnswersWhatTheChainThrowsAndLogsOnlyInternalCauses) {
    // Must exist before the handlers run in order to collect their log lines.
    test::LogCapture errors("brix_server::error");
    struct Case {
        http::Handler next;
        int status;
        std::string body;
    };
    // Throws outside AppError count as internal: a std::exception supplies its what() as the
    // cause, while a thrown int has no text and is logged with the default one.
    const Case cases[] = {
        {[](http::Request&) { return http::Response::text(200, "fine"); }, 200, "fine"},
        {[](http::Request&) -> http::Response { throw AppError::conflict("taken"); }, 409, R"({"error":"taken"})"},
        {[](http::Request&) -> http::Response { throw AppError::internal("line\nforged"); }, 500,
         R"({"error":"Internal server error"})"},
        {[](http::Request&) -> http::Response { throw std::logic_error("bug"); }, 500,
         R"({"error":"Internal server error"})"},
        {[](http::Request&) -> http::Response { throw 42; }, 500, R"({"error":"Internal server error"})"},
        // A refusal for want of space is the operator's to clear, however it was raised.
        {[](http::Request&) -> http::Response { throw std::runtime_error("database or disk is full"); }, 507,
         kStorageFullBody},
        {[](http::Request&) -> http::Response { throw AppError::internal("write x: No space left on device"); }, 507,
         kStorageFullBody},
    };
    for (const auto& c : cases) {
        http::Request request;
        const auto response = answer_errors(request, c.next);
        EXPECT_EQ(response.status(), c.status) << c.body;
        EXPECT_EQ(std::get<std::string>(response.body()), c.body);
    }
    // Seven cases leave five lines, in case order: the normal answer and the conflict log nothing.
    // The newline in the cause becomes a question mark, which keeps each error on one line. Lack
    // of space is logged as a warning.
    EXPECT_EQ(errors.lines(),
              (std::vector<std::string>{"error Internal error: line?forged", "error Internal error: bug",
                                        "error Internal error: Internal server error",
                                        "warning Insufficient storage: database or disk is full",
                                        "warning Insufficient storage: write x: No space left on device"}));
}

}  // namespace
}  // namespace brix::http
