/*
 * Fills a string of the requested length from OpenSSL's generator, and throws rather than return
 * bytes it did not fill.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace brix::crypto {

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return bytes;
}

}  // namespace brix::crypto
