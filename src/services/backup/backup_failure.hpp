// How a backup operation failed, for the caller to answer: what kind of failure beside the text
// to show.
#pragma once

#include <string>

namespace brix::backup {

enum class FailureKind {
    kRefused,      // the request or the file cannot be taken as it is; nothing was changed
    kNotFound,     // the named backup is not there
    kUnavailable,  // the storage cannot take a backup now
    kFailed,       // an internal failure; the text is the cause, not for the client
};

struct BackupFailure {
    FailureKind kind;
    std::string text;
};

// A failure of a request that the failure limiter watches.
struct CountedFailure {
    BackupFailure failure;
    bool counted;  // whether it counts against the caller: a file that is simply not there does not
};

}  // namespace brix::backup
