/*
 * Walks a Matroska file's elements from front to back and returns the greatest block time found,
 * in nanoseconds. The reader holds the position; the loop reads an ID and a size, then enters the
 * element, takes its value or steps over it. The cluster time and the tick scale are carried from
 * element to element, so blocks are timed by the cluster time code read last before them. The
 * first header or value that is cut or malformed ends the walk, and the best time until then
 * stands.
 */
#include "services/camera/media/matroska_duration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/unique_fd.hpp"

namespace brix::camera {
namespace {

// Element IDs, with their length markers as the file spells them.
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kClusterTimecode = 0xE7;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::int64_t kDefaultTimecodeScale = 1'000'000;  // ns per tick

// The containers whose children are read in line; every other element is stepped over.
bool entered(std::uint32_t id) {
    return id == kSegment || id == kInfo || id == kCluster || id == kBlockGroup;
}

// A cursor over the file that keeps its own offset and reads with pread, so the descriptor's
// offset is never moved. The descriptor is borrowed and must outlive the reader.
class Reader {
public:
    Reader(int fd, std::int64_t size) : fd_(fd), size_(size) {}

    std::int64_t at() const { return at_; }
    bool done() const { return at_ >= size_; }
    void skip(std::int64_t bytes) { at_ += bytes; }

    // An element ID (1 to 4 bytes, its marker kept) or a size (1 to 8 bytes, its marker removed;
    // all ones is an unknown size, given as nothing).
    std::optional<std::uint64_t> vint(bool keep_marker, bool& unknown) {
        std::array<std::uint8_t, 8> bytes{};
        if (!read(bytes.data(), 1)) return std::nullopt;
        // The first set bit of the first byte gives the length. The size bytes 0x40 0x02 have it
        // in second place, so the length is 2, the mask 0x3F clears the marker and the value is 2.
        // A zero first byte runs to 9 and is refused.
        int length = 1;
        while (length <= 8 && (bytes[0] & (0x80 >> (length - 1))) == 0) ++length;
        if (length > 8 || (keep_marker && length > 4)) return std::nullopt;
        if (length > 1 && !read(bytes.data() + 1, length - 1)) return std::nullopt;
        std::uint64_t value = keep_marker ? bytes[0] : bytes[0] & (0xFF >> length);
        // Compares the first byte's value bits with all ones; the later bytes must then each be
        // 0xFF. The single byte 0xFF gives 0x7F here and so is an unknown size.
        bool all_ones = value == (0xFFU >> length);
        for (int i = 1; i < length; ++i) {
            value = (value << 8) | bytes[i];
            all_ones = all_ones && bytes[i] == 0xFF;
        }
        unknown = !keep_marker && all_ones;
        return value;
    }

    // Big-endian: the bytes 0x0F 0x42 0x40 give 1,000,000. More than 8 bytes would not fit the
    // buffer or the result, and an empty value is refused.
    std::optional<std::uint64_t> unsigned_value(std::uint64_t length) {
        if (length == 0 || length > 8) return std::nullopt;
        std::array<std::uint8_t, 8> bytes{};
        if (!read(bytes.data(), static_cast<std::size_t>(length))) return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];
        return value;
    }

    // All or nothing: the position moves only when every byte was read. The limit is the size
    // taken at opening, so bytes appended later are not seen.
    bool read(std::uint8_t* into, std::size_t length) {
        if (at_ + static_cast<std::int64_t>(length) > size_) return false;
        const auto got = ::pread(fd_, into, length, at_);
        if (got != static_cast<ssize_t>(length)) return false;
        at_ += static_cast<std::int64_t>(length);
        return true;
    }

private:
    int fd_;
    std::int64_t size_;
    std::int64_t at_ = 0;
};

}  // namespace

std::optional<std::chrono::nanoseconds> matroska_last_frame_time(const std::filesystem::path& file) {
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    Reader reader(fd.get(), info.st_size);
    std::int64_t scale = kDefaultTimecodeScale;
    std::int64_t cluster_time = 0;
    std::optional<std::int64_t> last;
    while (!reader.done()) {
        bool unknown = false;
        const auto id = reader.vint(true, unknown);
        // Both calls share the flag; the ID call leaves it false, so after this line it speaks of
        // the size alone.
        const auto size = id ? reader.vint(false, unknown) : std::nullopt;
        if (!size) break;
        const auto body = reader.at();
        // A whole element ends inside the file; only a container may be cut or of unknown size.
        const bool whole = !unknown && *size <= static_cast<std::uint64_t>(info.st_size - body);
        // Going on without a skip leaves the reader at the first child, which is how a container
        // is entered. Its size is not used, so an unfinished Segment or Cluster is still read.
        if (entered(static_cast<std::uint32_t>(*id))) continue;
        if (!whole) break;
        if (*id == kTimecodeScale || *id == kClusterTimecode) {
            const auto value = reader.unsigned_value(*size);
            if (!value) break;
            (*id == kTimecodeScale ? scale : cluster_time) = static_cast<std::int64_t>(*value);
        } else if (*id == kSimpleBlock || *id == kBlock) {
            bool ignored = false;
            std::array<std::uint8_t, 2> relative{};
            // A block's body starts with its track number, a vint of varying length that has to be
            // read to reach the two time bytes.
            if (!reader.vint(false, ignored) || !reader.read(relative.data(), relative.size())) break;
            // The offset is signed: in a cluster at 5000, the bytes 0xFF 0xF6 mean -10 and the
            // frame's time is 4990.
            const auto offset = static_cast<std::int16_t>((relative[0] << 8) | relative[1]);
            const auto time = cluster_time + offset;
            // Keeps the maximum, since frames can be stored out of time order.
            if (!last || time > *last) last = time;
        }
        // Steps over whatever the branches above left unread, measured from the body's start, so
        // the next header is found however much was consumed.
        reader.skip(static_cast<std::int64_t>(*size) - (reader.at() - body));
    }
    if (!last) return std::nullopt;
    // Ticks become nanoseconds only here: 4990 ticks at the default scale are 4.99 s. This is the
    // time at which the last frame starts, without that frame's own length.
    return std::chrono::nanoseconds(*last * scale);
}

}  // namespace brix::camera
