// Compressed request bodies for tests, made with the reference encoders.
#pragma once

#include <string>
#include <string_view>

namespace brix::test {

std::string gzip(std::string_view data);
std::string zlib_deflate(std::string_view data);
std::string brotli(std::string_view data);
std::string zstd(std::string_view data);

}  // namespace brix::test
