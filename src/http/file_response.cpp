/*
 * Opens a file without letting its name lead out of a root, and builds the HTTP answer for it.
 * open_file first takes a descriptor that only names the file, checks it, and reopens that same
 * file for reading. file_response works from the stat data taken with the descriptor: it settles
 * the preconditions, then the not-modified checks, then the byte range, and passes the descriptor
 * on to the body. Size, validators and content thus all come from one open file, even if its name
 * is given to another meanwhile.
 */
#include "http/file_response.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "http/content_types.hpp"
#include "http/http_date.hpp"
#include "platform/unique_fd.hpp"
#include "text/strings.hpp"

namespace brix::http {

namespace {

// True when any entity tag of the list matches; weak comparison ignores the W/ prefix.
bool tag_list_matches(std::string_view list, std::string_view tag, bool weak) {
    if (text::trim_ascii(list) == "*") return true;
    const auto strip = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
    while (!list.empty()) {
        const auto comma = list.find(',');
        auto candidate = text::trim_ascii(list.substr(0, comma));
        // Strong comparison refuses a weak candidate outright, even when the text after W/ is
        // equal.
        if (weak ? strip(candidate) == strip(tag) : (!candidate.starts_with("W/") && candidate == tag)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "12a" is caught by ptr falling
    // short of the end. A sign or a value beyond 64 bits gives nothing as well.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

struct ByteRange {
    std::uint64_t first;
    std::uint64_t length;
};

// parse_range writes its range only for kPart; for the other two the caller's values stay as they
// were.
enum class RangeOutcome { kWhole, kPart, kUnsatisfiable };

// One range of "bytes=first-last", "bytes=first-" or "bytes=-suffix". Lists of ranges and
// unreadable values are answered with the whole file, which the protocol allows.
RangeOutcome parse_range(std::string_view value, std::uint64_t size, ByteRange& range) {
    value = text::trim_ascii(value);
    if (!value.starts_with("bytes=")) return RangeOutcome::kWhole;
    value.remove_prefix(6);
    if (value.find(',') != std::string_view::npos) return RangeOutcome::kWhole;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::kWhole;
    const auto first_text = text::trim_ascii(value.substr(0, dash));
    const auto last_text = text::trim_ascii(value.substr(dash + 1));
    if (first_text.empty()) {
        const auto suffix = parse_number(last_text);
        if (!suffix) return RangeOutcome::kWhole;
        if (*suffix == 0 || size == 0) return RangeOutcome::kUnsatisfiable;
        // A suffix longer than the file means all of it. For 1000 bytes, "bytes=-200" gives first
        // 800 and length 200, and "bytes=-5000" gives first 0 and length 1000.
        const auto length = std::min(*suffix, size);
        range = {size - length, length};
        return RangeOutcome::kPart;
    }
    const auto first = parse_number(first_text);
    if (!first) return RangeOutcome::kWhole;
    // An empty file has no last byte, and size - 1 would wrap; the 0 is never used, since every
    // first position is then refused below.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto parsed = parse_number(last_text);
        if (!parsed || *parsed < *first) return RangeOutcome::kWhole;
        // An end past the file is cut back: "bytes=900-2000" of 1000 bytes ends at 999, a length
        // of 100.
        last = std::min(*parsed, last);
    }
    // Has to come before the subtraction, which would wrap for a start beyond the last byte.
    if (*first >= size) return RangeOutcome::kUnsatisfiable;
    range = {*first, last - *first + 1};
    return RangeOutcome::kPart;
}

bool same_file(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one file system, hence the device as well.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file is one of these, looked at by name (a stat opens nothing).
bool is_one_of(const struct stat& info, std::span<const std::filesystem::path> files) {
    return std::ranges::any_of(files, [&](const auto& path) {
        struct stat other {};
        // A listed path that cannot be looked up, for instance because it does not exist yet,
        // counts as no match.
        return ::stat(path.c_str(), &other) == 0 && same_file(info, other);
    });
}

}  // namespace

std::optional<OpenedFile> open_file(const std::filesystem::path& root, const std::filesystem::path& relative,
                                    std::span<const std::filesystem::path> never_opened) {
    const platform::UniqueFd directory(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return std::nullopt;
    // First a descriptor that opens nothing: closing it leaves the file's locks alone, so a
    // database file met by any name is looked at without dropping SQLite's locks on it.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    // The kernel enforces this during the lookup itself, so there is no gap between checking the
    // path and walking it. An absolute link is refused too, even one pointing back into the root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty name would fail the lookup; "." stands for the root itself, which is then reported
    // as a directory.
    const char* name = relative.empty() ? "." : relative.c_str();
    platform::UniqueFd path(static_cast<int>(::syscall(SYS_openat2, directory.get(), name, &how, sizeof how)));
    if (!path) return std::nullopt;
    struct stat info {};
    if (::fstat(path.get(), &info) != 0) return std::nullopt;
    // Only what is a directory, a FIFO or a device is told, never opened.
    if (!S_ISREG(info.st_mode)) return OpenedFile{std::make_shared<FileBody::Descriptor>(path.release()), info};
    // A second name of a file (a hard link) may lead anywhere on the file system, out of the root.
    if (info.st_nlink != 1 || is_one_of(info, never_opened)) return std::nullopt;
    // The very file the checks saw, through the descriptor; the open never waits.
    const auto reopened = fmt::format("/proc/self/fd/{}", path.get());
    // An O_PATH descriptor cannot be read from, so the file is opened again through its /proc
    // entry; without /proc mounted this yields nothing.
    const int fd = ::open(reopened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    OpenedFile opened{std::make_shared<FileBody::Descriptor>(fd), {}};
    // Taken afresh from the descriptor that will be read, so the size and time used for the answer
    // belong to it.
    if (::fstat(fd, &opened.info) != 0 || !same_file(opened.info, info)) return std::nullopt;
    return opened;
}

std::optional<OpenedFile> open_file(const std::filesystem::path& file) {
    // The parent directory becomes the root, so a link is followed only if it stays within that
    // directory. A bare name has an empty parent, which cannot be opened, so the path needs a
    // directory part.
    return open_file(file.parent_path(), file.filename());
}

std::optional<Response> file_response(const Request& request, const std::filesystem::path& file) {
    auto opened = open_file(file);
    if (!opened) return std::nullopt;
    return file_response(request, file, std::move(*opened));
}

std::optional<Response> file_response(const Request& request, const std::filesystem::path& file, OpenedFile opened) {
    const auto& info = opened.info;
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    auto& descriptor = opened.descriptor;

    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Seconds, nanoseconds and size in hex: 255 s, 0 ns and 16 bytes give "ff-0-10" within quotes.
    // Last-Modified holds whole seconds only, so two edits within one second can differ in the tag
    // alone.
    const std::string etag = fmt::format("\"{:x}-{:x}-{:x}\"", info.st_mtim.tv_sec, info.st_mtim.tv_nsec, size);
    const std::string last_modified = http_date(info.st_mtim.tv_sec);
    const auto& headers = request.headers;

    const auto validators = [&](Response& response) {
        response.headers().set("ETag", etag);
        response.headers().set("Last-Modified", last_modified);
    };

    // The tag header takes precedence: when If-Match is present the date is not looked at, even if
    // the tag matches. If-None-Match below outranks If-Modified-Since in the same way. A date that
    // cannot be parsed is ignored.
    if (auto if_match = headers.get("If-Match")) {
        if (!tag_list_matches(*if_match, etag, false)) return Response::empty(412);
    } else if (auto since = headers.get("If-Unmodified-Since")) {
        if (auto date = parse_http_date(*since); date && info.st_mtim.tv_sec > *date) return Response::empty(412);
    }
    bool not_modified = false;
    if (auto if_none_match = headers.get("If-None-Match")) {
        not_modified = tag_list_matches(*if_none_match, etag, true);
    } else if (auto since = headers.get("If-Modified-Since")) {
        auto date = parse_http_date(*since);
        not_modified = date && info.st_mtim.tv_sec <= *date;
    }
    if (not_modified) {
        Response response(304);
        validators(response);
        return response;
    }

    // Starts as the whole file, which is what the body gets unless parse_range narrows it.
    ByteRange range{0, size};
    auto outcome = RangeOutcome::kWhole;
    if (auto value = headers.get("Range"); value && request.method == "GET") {
        const auto if_range = headers.get("If-Range");
        // If-Range names the version the client already holds a part of. When it differs from the
        // current one the whole file is sent, so that pieces of two versions are not joined.
        const bool current = !if_range || *if_range == etag || *if_range == last_modified;
        if (current) outcome = parse_range(*value, size, range);
    }

    Response response = Response::file(200, FileBody{std::move(descriptor), range.first, range.length});
    if (outcome == RangeOutcome::kUnsatisfiable) {
        // Replaces the file answer built above, so a 416 carries no file body.
        response = Response::empty(416);
        response.headers().set("Content-Range", fmt::format("bytes */{}", size));
        return response;
    }
    response.headers().set("Content-Type", content_type_for(file));
    validators(response);
    response.headers().set("Accept-Ranges", "bytes");
    if (outcome == RangeOutcome::kPart) {
        response.set_status(206);
        // The end position is inclusive: first 100 and length 50 of 1000 bytes read "bytes
        // 100-149/1000".
        response.headers().set("Content-Range",
                               fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size));
    }
    return response;
}

}  // namespace brix::http
