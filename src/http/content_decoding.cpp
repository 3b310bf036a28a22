/*
 * Turns a compressed request body back into plain bytes, holding the result under a limit while it
 * grows. decode_content picks a decoder by the encoding's name; each decoder gets the whole body
 * at once, fills a fixed buffer in a loop and passes every piece through append. Since no further
 * input can follow, a decoder that still wants some means a truncated body, reported as kCorrupt.
 * Decoder state belongs to a unique_ptr, so each early return frees it.
 */
#include "http/content_decoding.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <memory>

#include "text/strings.hpp"

namespace brix::http {

namespace {

// A decoder produces at most this much between two checks of the limit, which bounds how far it
// can run ahead.
constexpr std::size_t kChunk = 16 * 1024;

using Result = std::expected<std::string, DecodeFailure>;

// Appends produced bytes, refusing to go past the limit.
bool append(std::string& out, const unsigned char* data, std::size_t size, std::size_t limit) {
    // Tested before the copy, so out never exceeds the limit, while a body of exactly the limit
    // passes. With a limit of 20000, a first full chunk of 16384 fits and a second, making 32768,
    // is refused.
    if (out.size() + size > limit) return false;
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
}

Result inflate_body(std::string_view body, std::size_t limit, int window_bits) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) return std::unexpected(DecodeFailure::kCorrupt);
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    std::string out;
    std::array<unsigned char, kChunk> buffer;
    while (true) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        // When the last input byte also filled the buffer exactly, the loop comes back with no
        // input left. inflate then delivers what it still holds, or reports Z_BUF_ERROR, which
        // counts as a cut stream here.
        if (status != Z_OK && status != Z_STREAM_END) return std::unexpected(DecodeFailure::kCorrupt);
        if (!append(out, buffer.data(), buffer.size() - stream.avail_out, limit))
            return std::unexpected(DecodeFailure::kExceeded);
        if (status == Z_STREAM_END) return out;
        // No progress with input used up: the stream was cut short.
        if (stream.avail_in == 0 && stream.avail_out != 0) return std::unexpected(DecodeFailure::kCorrupt);
    }
}

Result brotli_body(std::string_view body, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(DecodeFailure::kCorrupt);
    auto next_in = reinterpret_cast<const std::uint8_t*>(body.data());
    std::size_t available_in = body.size();
    std::string out;
    std::array<std::uint8_t, kChunk> buffer;
    while (true) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        const auto status =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The status left over besides success is a full output buffer, for which the loop runs
        // again.
        if (status == BROTLI_DECODER_RESULT_ERROR || status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return std::unexpected(DecodeFailure::kCorrupt);
        if (!append(out, buffer.data(), buffer.size() - available_out, limit))
            return std::unexpected(DecodeFailure::kExceeded);
        if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    }
}

Result zstd_body(std::string_view body, std::size_t limit) {
    const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) return std::unexpected(DecodeFailure::kCorrupt);
    ZSTD_inBuffer input{body.data(), body.size(), 0};
    std::string out;
    std::array<unsigned char, kChunk> buffer;
    std::size_t hint = 0;
    while (true) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        // Returns 0 once a frame is fully decoded and flushed. The loop goes on while input
        // remains, so frames laid end to end are decoded into one body.
        hint = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(hint)) return std::unexpected(DecodeFailure::kCorrupt);
        if (!append(out, buffer.data(), output.pos, limit)) return std::unexpected(DecodeFailure::kExceeded);
        // A full output buffer may hide more output; otherwise stop once the input is used up.
        if (input.pos == input.size && output.pos < output.size) break;
    }
    // A frame that is not complete when the input ends is a cut stream.
    if (hint != 0) return std::unexpected(DecodeFailure::kCorrupt);
    return out;
}

}  // namespace

std::expected<std::string, DecodeFailure> decode_content(std::string_view content_encoding, std::string_view body,
                                                         std::size_t limit) {
    const auto encoding = text::ascii_lower(text::trim_ascii(content_encoding));
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; the plain value
    // below expects the zlib wrapper.
    if (encoding == "gzip" || encoding == "x-gzip") return inflate_body(body, limit, 16 + MAX_WBITS);
    if (encoding == "deflate") return inflate_body(body, limit, MAX_WBITS);
    if (encoding == "br") return brotli_body(body, limit);
    if (encoding == "zstd") return zstd_body(body, limit);
    if (body.size() > limit) return std::unexpected(DecodeFailure::kExceeded);
    return std::string(body);
}

}  // namespace brix::http
