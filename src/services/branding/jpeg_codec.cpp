/*
 * Bridges the libturbojpeg C interface and Raster. Decoding reads the header, applies both limit
 * checks, and only then allocates a raster that the library fills directly. Encoding lets the
 * library allocate the output and copies it into a vector. Handles and library buffers sit in
 * owning pointers, so the early returns release them, and error text is fetched while the handle
 * is still alive.
 */
#include "services/branding/jpeg_codec.hpp"

#include <turbojpeg.h>

#include <memory>

#include "services/branding/decode_limits.hpp"

namespace brix::branding {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, HandleCloser>;

// Memory allocated by libturbojpeg has to go back through tjFree, not through delete or free.
struct BufferFreer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::expected<Raster, std::string> decode_jpeg(std::span<const std::uint8_t> data) {
    const TjHandle handle(tjInitDecompress());
    // There is no handle to ask when creation fails, so a null one requests the library's general
    // error text.
    if (!handle) return std::unexpected(header_error(tjGetErrorStr2(nullptr)));

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsampling, &colorspace) != 0) {
        return std::unexpected(header_error(tjGetErrorStr2(handle.get())));
    }
    // The library reports signed sizes; a negative one would become a huge unsigned number in the
    // casts below.
    if (width < 0 || height < 0) return std::unexpected("logo image dimensions are invalid");
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (auto ok = check_dimensions(w, h); !ok) return std::unexpected(ok.error());

    // This flag picks both the raster's channel count and the pixel format given to the decoder.
    // The two must agree: RGB output written into a one-channel raster would run past its end.
    const bool grey = colorspace == TJCS_GRAY;
    const int channels = grey ? 1 : 3;
    if (auto ok = check_decoded_size(w, h, channels, 1); !ok) return std::unexpected(ok.error());

    // The decoder is given a pitch of 0, meaning rows packed without padding, which is the layout
    // the raster must have: width x channels bytes per row.
    Raster image(w, h, channels, 1);
    // A warning (such as a file cut short) stops the decoder and counts as a failure: the picture
    // would be partly invented. The scan limit guards against progressive files built to take
    // minutes to decode.
    if (tjDecompress2(handle.get(), data.data(), data.size(), image.data(), width, 0, height,
                      grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        return std::unexpected(decode_error(tjGetErrorStr2(handle.get())));
    }
    return image;
}

// The raster must hold four one-byte channels in packed rows, because the library is told to read
// four bytes per pixel with a pitch of 0. TJSAMP_420 stores colour at half resolution in both
// directions.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Raster& rgba, int quality) {
    const TjHandle handle(tjInitCompress());
    if (!handle) return std::unexpected(std::string("logo JPEG encode failed: ") + tjGetErrorStr2(nullptr));

    // A null buffer makes the library allocate the output itself and report its length in size.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // tjCompress2 forces baseline quantisation tables and writes a sequential (non-progressive) file.
    const int rc = tjCompress2(handle.get(), rgba.data(), static_cast<int>(rgba.width()), 0,
                               static_cast<int>(rgba.height()), TJPF_RGBX, &buffer, &size, TJSAMP_420, quality, 0);
    // Ownership is taken before rc is looked at, so a buffer left by a failed compression is freed
    // as well. A null pointer is simply not freed.
    const std::unique_ptr<unsigned char, BufferFreer> owned(buffer);
    if (rc != 0) {
        return std::unexpected(std::string("logo JPEG encode failed: ") + tjGetErrorStr2(handle.get()));
    }
    return std::vector<std::uint8_t>(buffer, buffer + size);
}

}  // namespace brix::branding
