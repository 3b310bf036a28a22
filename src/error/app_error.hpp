// The one error type of the HTTP API. Handlers (and the services they call) throw it; the router
// turns it, or any other exception, into the answer in one place, `error_response`. The client
// sees the message of every kind but Internal, whose message goes only to the process log.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace brix {

class AppError : public std::exception {
public:
    enum class Kind { BadRequest, Unauthorized, Forbidden, NotFound, Conflict, Internal, ServiceUnavailable, TooManyRequests };

    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static AppError bad_request(std::string message) { return {Kind::BadRequest, std::move(message)}; }
    static AppError unauthorized(std::string message) { return {Kind::Unauthorized, std::move(message)}; }
    static AppError forbidden(std::string message) { return {Kind::Forbidden, std::move(message)}; }
    static AppError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static AppError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
    static AppError service_unavailable(std::string message) { return {Kind::ServiceUnavailable, std::move(message)}; }
    static AppError too_many_requests(std::string message) { return {Kind::TooManyRequests, std::move(message)}; }
    // The failure of work that could not finish (a failed blocking task): no cause to tell.
    static AppError internal() { return {Kind::Internal, "Internal server error"}; }
    static AppError internal(std::string cause) { return {Kind::Internal, std::move(cause)}; }
    static AppError from_sqlite(const std::exception& error);
    static AppError from_bcrypt(std::string_view description);

    Kind kind() const { return kind_; }
    int status() const;
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // Kind name and quoted message, for diagnostics: NotFound("Recording not found").
    std::string debug() const;

    static http::Response error_response(const AppError& error);
    // The answer to the exception being handled: an AppError answers as itself, anything else as
    // an Internal carrying its text. Call only inside a catch block.
    static http::Response from_current_exception();

private:
    Kind kind_;
    std::string message_;
};

}  // namespace brix
