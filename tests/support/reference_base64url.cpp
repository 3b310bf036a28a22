/*
 * Encodes with OpenSSL, then drops the padding and swaps the two characters that differ in the URL
 * alphabet.
 */
#include "support/reference_base64url.hpp"

#include <openssl/evp.h>

namespace brix::test {

std::string openssl_base64url(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus the NUL that OpenSSL appends: 4
    // bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (auto& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

}  // namespace brix::test
