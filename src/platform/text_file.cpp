/*
 * Loads a file into a string and returns it only if its bytes are valid UTF-8, either whole
 * through a stream or up to a bound through a raw descriptor.
 */
#include "platform/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.hpp"
#include "text/utf8.hpp"

namespace brix {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit on content, which is not tested, so it yields an empty
    // string.
    if (in.bad() || !text::is_valid_utf8(content.view())) return std::nullopt;
    return std::move(content).str();
}

std::optional<std::string> read_text_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // One byte past the bound tells whether the last character was cut.
    std::string bytes(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    // With max_bytes 4, a file "abcé" fills 5 bytes; é takes the fourth and fifth, so "abc"
    // remains.
    bytes.resize(text::truncate_on_char_boundary(bytes, max_bytes).size());
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace brix
