/*
 * Compresses a whole buffer in one call per format, each into a string sized for the worst case
 * and then cut to the real length. Encoder failures surface as std::runtime_error.
 */
#include "support/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace brix::test {

namespace {

// The window bits also choose the wrapper: 15 (MAX_WBITS) gives zlib framing, and 16 more, 31,
// gives gzip.
std::string deflate_with(std::string_view data, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call suffices because the output has at least deflateBound's size. The status
    // is checked only after deflateEnd, so a throw comes after the stream is freed.
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

std::string gzip(std::string_view data) {
    return deflate_with(data, 16 + MAX_WBITS);
}

std::string zlib_deflate(std::string_view data) {
    return deflate_with(data, MAX_WBITS);
}

std::string brotli(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Holds the capacity on entry and the compressed length on return.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli");
    out.resize(size);
    return out;
}

std::string zstd(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const auto size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
    // The result is either a length or an error code, so it is tested before resizing.
    if (ZSTD_isError(size)) throw std::runtime_error("zstd");
    out.resize(size);
    return out;
}

}  // namespace brix::test
