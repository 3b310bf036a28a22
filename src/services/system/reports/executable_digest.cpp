/*
 * Hashes the running executable on the first call and hands out a reference to the one stored
 * text.
 */
#include "services/system/reports/executable_digest.hpp"

#include <mutex>

#include "crypto/sha256_file.hpp"

namespace brix::system {

const std::string& executable_digest() {
    static std::once_flag once;
    static std::string digest;
    std::call_once(once, [] { digest = crypto::sha256_file_hex("/proc/self/exe").value_or("unknown"); });
    return digest;
}

}  // namespace brix::system
