// Unpadded URL-alphabet base64 made by OpenSSL's standard encoder: a second opinion for tests of
// code that writes the encoding by hand.
#pragma once

#include <string>
#include <string_view>

namespace brix::test {

std::string openssl_base64url(std::string_view bytes);

}  // namespace brix::test
