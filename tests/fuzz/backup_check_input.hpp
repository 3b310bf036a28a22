// How the backup-check fuzzer reads its input, shared with the replay of its corpus. The input
// alters a seed backup (a real backup of a freshly migrated database) page by page:
//   byte 0     how many pages to keep, 0 for all (so truncated files come up too);
//   then       patches of [page][offset, 2 bytes little-endian][count][count bytes], each
//              writing its bytes into the page at the offset (both taken modulo the seed's
//              sizes, cut at the page's end); a patch cut short writes what it has.
// The file built is restored into a live database, which checks it first. Contract: the check
// answers with a refusal that says why, or the restore takes the file without a failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "db/database.hpp"
#include "services/backup/backup_failure.hpp"
#include "services/backup/restore_database.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "support/temp_dir.hpp"

namespace brix::fuzz {

class BackupCheckHarness {
    // The seeded account's hash; no one signs in to these files.
    static constexpr std::string_view kAdminHash = "$2b$12$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

public:
    BackupCheckHarness()
        : live_(Database::open(dir_ / "live.db", {.admin_password_hash = [] { return std::string(kAdminHash); }})
                    .value()),
          seed_(test::read_file(sqlite_backup::create_backup(live_->path(), dir_ / "backups").value().path)),
          page_size_(static_cast<std::size_t>(live_->lock()->execAndGet("PRAGMA page_size").getInt())) {}

    std::size_t pages() const { return seed_.size() / page_size_; }

    // The file an input builds.
    std::string build(std::span<const std::uint8_t> input) const {
        std::string file = seed_;
        if (input.empty()) return file;
        if (const std::size_t keep = input[0] % (pages() + 1); keep != 0) file.resize(keep * page_size_);
        for (std::size_t at = 1; at + 4 <= input.size();) {
            const std::size_t page = input[at] % pages();
            const std::size_t offset = (input[at + 1] | (input[at + 2] << 8)) % page_size_;
            const std::size_t count = input[at + 3];
            at += 4;
            const std::size_t start = page * page_size_ + offset;
            const std::size_t room = std::min({count, input.size() - at, page_size_ - offset});
            for (std::size_t i = 0; i < room && start + i < file.size(); ++i)
                file[start + i] = static_cast<char>(input[at + i]);
            at += room;
        }
        return file;
    }

    // False when the check broke its contract. The restore checks its staged copy first, so one
    // call covers both: a refusal must say why, and a copy that passed must be written.
    bool check(std::span<const std::uint8_t> input) const {
        const backup::StagingFile built(dir_.write("built.db", build(input)));
        const backup::StagingFile staged(dir_ / "restore-staging.db");
        const auto restored = backup::restore_database(built.path(), staged.path(), *live_, [] {});
        return restored || (restored.error().kind == backup::FailureKind::kRefused && !restored.error().text.empty());
    }

private:
    test::TempDir dir_;
    std::shared_ptr<Database> live_;
    std::string seed_;
    std::size_t page_size_;
};

}  // namespace brix::fuzz
