/*
 * Moves PNG data between memory buffers and Raster through libpng's callback interface. Decoding
 * runs in a fixed order: read_header, the dimension check, prepare_rows, the size check,
 * allocation, then read_rows; each check thus precedes the work it limits. Encoding collects
 * libpng's output in a growing vector. PngReader and PngWriter own the libpng structures and hold
 * the error text, which on_error fills just before it jumps back into the helper that made the
 * call; the helper then returns false.
 */
#include "services/branding/png_codec.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "services/branding/decode_limits.hpp"
#include "services/branding/logo_limits.hpp"

namespace brix::branding {
namespace {

// libpng's own allocations for ancillary chunks (text, ICC profiles) are capped well above
// anything a logo needs; the body itself is at most 4 MiB.
constexpr png_alloc_size_t kChunkMallocMax = 8000000;

// Shared by the reader and the writer: the error callback copies the text here, since it must
// not allocate before it jumps.
struct PngErrorText {
    // The initial text is what a caller sees if a failure never passed through on_error.
    char text[256] = "unknown error";
};

// libpng requires that an error callback does not return, hence the jump. Longer messages are cut
// to 255 characters and a terminator.
void on_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

// Passing a null callback instead would make libpng print its warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

// libpng keeps the address of error, and read_header hands it the address of the whole object, so
// a reader must stay where it was built; the deleted copy operations also rule out moves.
struct PngReader {
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    // Also runs after a failed construction: libpng accepts a null png here, and a missing info is
    // passed as no info at all.
    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorText error;
    std::span<const std::uint8_t> input;
    std::size_t offset = 0;
};

void on_read(png_structp png, png_bytep out, std::size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // offset never exceeds the input size, so the subtraction cannot wrap. With 100 bytes of input
    // and offset 90, a request for 20 is refused because only 10 remain.
    if (length > reader->input.size() - reader->offset) png_error(png, "file is truncated");
    std::memcpy(out, reader->input.data() + reader->offset, length);
    reader->offset += length;
}

bool read_header(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    // The limits have to be in place before png_read_info, which parses the header and the chunks
    // ahead of the pixels.
    png_set_user_limits(r.png, kMaxDecodeDimension, kMaxDecodeDimension);
    png_set_chunk_malloc_max(r.png, kChunkMallocMax);
    png_set_read_fn(r.png, &r, on_read);
    png_read_info(r.png, r.info);
    return true;
}

// Transformations must be requested before png_read_update_info, which recalculates the channels,
// depth and row size that decode_png reads next. A 100-pixel row of an 8-bit palette image grows
// from 100 bytes to 300, or to 400 with tRNS.
bool prepare_rows(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_expand(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

// The rows must already have the layout settled by prepare_rows, since libpng writes full rows
// without knowing the buffer's size.
bool read_rows(PngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    return true;
}

// Stays in place for the same reason as PngReader: libpng holds pointers to it and to its error
// text.
struct PngWriter {
    PngWriter() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorText error;
    std::vector<std::uint8_t> output;
};

// A C++ exception must not travel through libpng's C frames, so a failed allocation is turned into
// a libpng error.
void on_write(png_structp png, png_bytep data, std::size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        writer->output.insert(writer->output.end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    // Outside the catch block: jumping out of a handler would leak the exception.
    if (!stored) png_error(png, "out of memory");
}

// Needed although it does nothing: given a null flush callback, libpng would use its default,
// which treats the io pointer as a FILE.
void on_flush(png_structp) {}

bool write_image(PngWriter& w, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w, on_write, on_flush);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The images are small, so the strongest compression costs little and spares the smaller boxes.
    png_set_compression_level(w.png, 9);
    png_write_info(w.png, w.info);
    png_write_image(w.png, rows);
    // Passing no info writes no further text or time chunks, just the end of the image.
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

std::expected<Raster, std::string> decode_png(std::span<const std::uint8_t> data) {
    PngReader r;
    if (r.png == nullptr || r.info == nullptr) {
        return std::unexpected(header_error("cannot create PNG decoder"));
    }
    r.input = data;
    if (!read_header(r)) return std::unexpected(header_error(r.error.text));

    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    if (auto ok = check_dimensions(width, height); !ok) return std::unexpected(ok.error());

    if (!prepare_rows(r)) return std::unexpected(decode_error(r.error.text));
    const int channels = png_get_channels(r.png, r.info);
    const int bytes_per_sample = png_get_bit_depth(r.png, r.info) == 16 ? 2 : 1;
    // Uses the expanded layout, so it has to follow prepare_rows and precede the allocation of the
    // Raster.
    if (auto ok = check_decoded_size(width, height, channels, bytes_per_sample); !ok) {
        return std::unexpected(ok.error());
    }

    Raster image(width, height, channels, bytes_per_sample);
    // A longer libpng row would overrun the buffer. 100 pixels of 16-bit RGBA must give 800 bytes
    // on both sides.
    if (png_get_rowbytes(r.png, r.info) != image.row_bytes()) {
        return std::unexpected(decode_error("unexpected PNG row layout"));
    }
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.row(y);
    if (!read_rows(r, rows.data())) return std::unexpected(decode_error(r.error.text));
    return image;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Raster& rgba) {
    PngWriter w;
    if (w.png == nullptr || w.info == nullptr) {
        return std::unexpected("logo PNG encode failed: cannot create encoder");
    }
    // Half the raw size is only a starting capacity, 230400 bytes for 640 by 180; on_write grows
    // the vector beyond it when needed.
    w.output.reserve(rgba.row_bytes() * rgba.height() / 2);
    std::vector<png_bytep> rows(rgba.height());
    // libpng takes non-const row pointers for writing but only reads through them.
    for (std::uint32_t y = 0; y < rgba.height(); ++y) rows[y] = const_cast<png_bytep>(rgba.row(y));
    if (!write_image(w, rgba.width(), rgba.height(), rows.data())) {
        return std::unexpected(std::string("logo PNG encode failed: ") + w.error.text);
    }
    // output is a member, not a local variable, so without the move it would be copied.
    return std::move(w.output);
}

}  // namespace brix::branding
