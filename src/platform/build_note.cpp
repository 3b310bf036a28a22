/*
 * Walks an ELF file from its header to the program headers and on to each note segment, reading
 * every part with pread at its own offset, so the descriptor's position plays no role. Sizes taken
 * from the file are bounded before they size a buffer. The first matching note ends the search; a
 * failed read ends it with an error, while a segment with malformed notes is merely left behind
 * for the next one.
 */
#include "platform/build_note.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "error/errno_text.hpp"
#include "platform/unique_fd.hpp"

namespace brix::platform {
namespace {

// More than any linker writes; a file claiming more is not read further.
constexpr std::size_t kMaxProgramHeaders = 256;
constexpr std::size_t kMaxNoteBytes = 64 * 1024;

// Rounds up to the next multiple; the mask works only for a power of two. With size 5 and
// alignment 4: 8 & ~3 = 8; size 8 gives 11 & ~3 = 8.
constexpr std::size_t padded(std::size_t size, std::size_t alignment) {
    return (size + alignment - 1) & ~(alignment - 1);
}

// Exactly `size` bytes at `offset`.
bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before `size` bytes came, so a truncated file fails here.
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The build note among one segment's notes, each part padded to `alignment` (4, or 8 in a
// segment aligned so).
std::optional<std::string> find_note(std::string_view notes, std::size_t alignment) {
    while (notes.size() >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data(), sizeof header);
        notes.remove_prefix(sizeof header);
        const std::size_t name_bytes = padded(header.n_namesz, alignment);
        const std::size_t text_bytes = padded(header.n_descsz, alignment);
        // The name is checked first, so the subtraction cannot wrap below zero.
        if (name_bytes > notes.size() || text_bytes > notes.size() - name_bytes) return std::nullopt;
        const auto name = notes.substr(0, header.n_namesz);
        // The stored name counts its terminating NUL, so the comparison covers five bytes, not
        // four.
        if (header.n_type == kBuildNoteType && name == std::string_view(kBuildNoteName, sizeof kBuildNoteName)) {
            auto text = notes.substr(name_bytes, header.n_descsz);
            // Text without a NUL is kept whole, since substr accepts npos as its length.
            return std::string(text.substr(0, text.find('\0')));
        }
        notes.remove_prefix(name_bytes + text_bytes);
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_build_note(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected("cannot be opened: " + errno_text());
    Elf64_Ehdr elf{};
    if (!read_at(fd.get(), &elf, sizeof elf, 0) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0)
        return std::unexpected("is not an ELF file");
    if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_ident[EI_DATA] != ELFDATA2LSB ||
        elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum > kMaxProgramHeaders)
        return std::unexpected("is not a 64-bit little-endian ELF file");
    std::vector<Elf64_Phdr> segments(elf.e_phnum);
    if (!read_at(fd.get(), segments.data(), segments.size() * sizeof(Elf64_Phdr), elf.e_phoff))
        return std::unexpected("cannot be read");
    for (const auto& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNoteBytes) continue;
        std::string notes(segment.p_filesz, '\0');
        if (!read_at(fd.get(), notes.data(), notes.size(), segment.p_offset)) return std::unexpected("cannot be read");
        if (auto found = find_note(notes, segment.p_align == 8 ? 8 : 4)) return found;
    }
    return std::nullopt;
}

}  // namespace brix::platform
