// How the update-bundle fuzzer reads its input, shared with the replay of its corpus: the input
// is a downloaded bundle file (xz-compressed or plain tar), unpacked into an empty staging
// directory with the install's refusals. Whatever the answer, nothing may land outside the
// staging directory, and what lands inside is only regular files and directories without
// set-id or sticky bits.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>

namespace brix::fuzz {

// The size bound every input is unpacked under: well above any seed, so a refusal for size is
// the bound's doing only for a bundle that really expands that far.
inline constexpr std::uint64_t kMaxUnpackedBytes = 64ULL << 20;

// unpack_bundle itself in the fuzzer; the update module's, as the server loads it, in the replay.
using BundleUnpacker =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>;

// A root holding the bundle file and the staging directory, emptied before every input.
class BundleScratch {
public:
    explicit BundleScratch(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(staging());
    }
    ~BundleScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    BundleScratch(const BundleScratch&) = delete;
    BundleScratch& operator=(const BundleScratch&) = delete;

    std::filesystem::path bundle() const { return root_ / "bundle.tar.xz"; }
    std::filesystem::path staging() const { return root_ / "staging"; }
    const std::filesystem::path& root() const { return root_; }

    // False when the unpack broke its contract; the refusal, if any, goes to refusal.
    bool unpack(std::span<const std::uint8_t> input, const BundleUnpacker& unpacker,
                std::string* refusal = nullptr) const {
        clear();
        std::ofstream(bundle(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        const auto unpacked = unpacker(bundle(), staging());
        if (refusal) *refusal = unpacked ? "" : unpacked.error();
        if (!unpacked && unpacked.error().empty()) return false;
        return only_staged_files();
    }

private:
    void clear() const {
        (void)only_plain_entries(staging());
        for (const auto& entry : std::filesystem::directory_iterator(staging())) std::filesystem::remove_all(entry);
    }

    bool only_staged_files() const {
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            if (entry.path() != bundle() && entry.path() != staging()) return false;
        return only_plain_entries(staging());
    }

    // Every entry below dir is a plain file or directory; directories are opened up on the way,
    // as an archive may give them no permissions, so the next input can clear them.
    static bool only_plain_entries(const std::filesystem::path& dir) {
        ::chmod(dir.c_str(), 0700);
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0) return false;
            if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return false;
            if (S_ISDIR(info.st_mode)) {
                if (!only_plain_entries(entry.path())) return false;
            } else if (!S_ISREG(info.st_mode)) {
                return false;
            }
        }
        return true;
    }

    std::filesystem::path root_;
};

}  // namespace brix::fuzz
