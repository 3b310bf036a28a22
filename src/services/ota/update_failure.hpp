// Why an update step failed, and whose fault it was, said where the failure is made: the release
// is to blame for what it is (it does not verify, is not for this device, holds what may not be
// installed, fails its own checks or its trial), and such a version is not fetched again; the
// device for what happened to it (no space left, an I/O error, a read-only file system, a step
// that ran out of time), and such an attempt is tried again later. Shared by the server and the
// apply program. Pure; any thread.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace brix::ota {

enum class FaultKind { kRelease, kNoSpace, kIo, kReadOnly, kTimeout };

struct UpdateFailure {
    FaultKind kind;
    std::string text;

    bool release_fault() const { return kind == FaultKind::kRelease; }
};

// The device's fault an errno of a device step stands for: no space (ENOSPC, EDQUOT), read-only
// (EROFS), a time-out (ETIMEDOUT), else an I/O fault. Inline: the update module uses it too.
inline FaultKind device_fault_of(int error) {
    if (error == ENOSPC || error == EDQUOT) return FaultKind::kNoSpace;
    if (error == EROFS) return FaultKind::kReadOnly;
    if (error == ETIMEDOUT) return FaultKind::kTimeout;
    return FaultKind::kIo;
}

// "the release", "no space", "an I/O error", "read-only", "a time-out".
inline std::string_view fault_name(FaultKind kind) {
    switch (kind) {
        case FaultKind::kRelease:
            return "the release";
        case FaultKind::kNoSpace:
            return "no space";
        case FaultKind::kReadOnly:
            return "read-only";
        case FaultKind::kTimeout:
            return "a time-out";
        case FaultKind::kIo:
            break;
    }
    return "an I/O error";
}

}  // namespace brix::ota
