// The one error type of the HTTP API. Handlers (and the services they call) throw it; the
// answer_errors layer turns it, or any other exception, into the answer. It carries the text
// the client reads and, apart, the internal cause that only the process log receives: an
// Internal error always answers the same fixed text, whatever its cause.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace brix {

class AppError : public std::exception {
public:
    enum class Kind {
        kBadRequest,
        kUnauthorized,
        kForbidden,
        kNotFound,
        kConflict,
        kInternal,
        kServiceUnavailable,
        kTooManyRequests,
        kInsufficientStorage,
    };

    // What every Internal error answers.
    static constexpr std::string_view kInternalText = "Internal server error";
    // What a write the storage refused answers (507), whatever wrote.
    static constexpr std::string_view kStorageFullText =
        "Insufficient disk space: the data file system is full. Delete recordings or backups to free space.";

    static AppError bad_request(std::string text) { return {Kind::kBadRequest, std::move(text)}; }
    static AppError unauthorized(std::string text) { return {Kind::kUnauthorized, std::move(text)}; }
    static AppError forbidden(std::string text) { return {Kind::kForbidden, std::move(text)}; }
    static AppError not_found(std::string text) { return {Kind::kNotFound, std::move(text)}; }
    static AppError conflict(std::string text) { return {Kind::kConflict, std::move(text)}; }
    static AppError service_unavailable(std::string text) { return {Kind::kServiceUnavailable, std::move(text)}; }
    static AppError too_many_requests(std::string text) { return {Kind::kTooManyRequests, std::move(text)}; }
    // 507: the device's storage cannot take what was asked for.
    static AppError insufficient_storage(std::string text) { return {Kind::kInsufficientStorage, std::move(text)}; }
    // The failure of work that could not finish (a failed blocking task): no cause to tell.
    static AppError internal() { return internal(std::string(kInternalText)); }
    static AppError internal(std::string cause);
    // A failed database step; the cause names what failed.
    static AppError database(std::string_view cause);
    static AppError from_bcrypt(std::string_view description);

    Kind kind() const { return kind_; }
    int status() const;
    // What the client reads.
    const std::string& public_text() const { return public_text_; }
    // Why an Internal error happened, for the process log only; empty for every other kind.
    const std::string& cause() const { return cause_; }
    // Whether an Internal error's cause is a write its storage refused for want of space (the
    // database's "database or disk is full", the system's ENOSPC text): no server fault, but 507.
    bool storage_full() const;
    // The cause of an Internal error, the public text of any other.
    const char* what() const noexcept override;
    // Kind name and quoted what(), for diagnostics: NotFound("Recording not found").
    std::string debug() const;

private:
    AppError(Kind kind, std::string public_text, std::string cause = {})
        : kind_(kind), public_text_(std::move(public_text)), cause_(std::move(cause)) {}

    Kind kind_;
    std::string public_text_;
    std::string cause_;
};

}  // namespace brix
