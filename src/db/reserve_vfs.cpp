/*
 * Stands between SQLite and its default file layer and passes the calls on, watching three of them
 * for a full file system. Opening a file places a small header in front of the default layer's own
 * file object; later calls on that file find the inner object and the owning ReserveVfs through
 * it. Writes, opens and shared-memory mappings go through a retry loop that gives back one step of
 * the reserve before each new try. Calls on the layer itself reach the owner through pAppData,
 * which the constructor sets before it registers the layer.
 */
#include "db/reserve_vfs.hpp"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

namespace brix::db {
namespace {

// What SQLite allocates for one open file: this header, then the default layer's own file.
struct ReserveFile {
    sqlite3_file base;  // first, so SQLite's pointer is ours
    ReserveVfs* owner;
};

// SQLite places files on 8-byte boundaries, and so does this.
constexpr std::size_t kHeader = (sizeof(ReserveFile) + 7) & ~std::size_t{7};

// Both file objects share one block of memory: the default layer's starts kHeader bytes after
// ours, and szOsFile is set to cover the two.
sqlite3_file* inner(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeader);
}

ReserveVfs& owner_of(sqlite3_file* file) {
    return *reinterpret_cast<ReserveFile*>(file)->owner;
}

ReserveVfs& owner_of(sqlite3_vfs* vfs) {
    return *static_cast<ReserveVfs*>(vfs->pAppData);
}

sqlite3_vfs* base_of(sqlite3_vfs* vfs) {
    return owner_of(vfs).base();
}

// The default layer turns ENOSPC from write(2) into SQLITE_FULL; its other paths (the shared
// memory file's growth, a new file) leave only errno to tell.
bool wants_space(int rc, int error) {
    // The low byte of a result is its primary code; extended codes keep their detail above it.
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR, so only errno can mark it as
    // lack of space. errno counts only beside a failure, since a successful call may leave it set.
    return (rc & 0xff) == SQLITE_FULL || (rc != SQLITE_OK && error == ENOSPC);
}

// Runs call, and again each time a step of the reserve makes room for it.
template <class Call>
int with_reserve(ReserveVfs& owner, Call call) {
    // Ends when the call succeeds, when it fails for another reason, or when the reserve has no
    // step left to give; the last result then goes to SQLite unchanged. The call must be one that
    // can be repeated.
    for (;;) {
        // Cleared before each try, so that an ENOSPC left by earlier work is not taken for this
        // call's.
        errno = 0;
        const int rc = call();
        const int error = errno;
        if (!wants_space(rc, error) || !owner.reserve().give_back_step()) return rc;
    }
}

const sqlite3_io_methods* methods(sqlite3_file* file) {
    return inner(file)->pMethods;
}

int file_close(sqlite3_file* file) {
    return methods(file)->xClose(inner(file));
}
int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return methods(file)->xRead(inner(file), buffer, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    // Trying again is harmless after a partial write: the same bytes go to the same offset.
    return with_reserve(owner_of(file), [&] { return methods(file)->xWrite(inner(file), data, amount, offset); });
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    return methods(file)->xTruncate(inner(file), size);
}
// Never tried again: after a failed fsync the kernel may have dropped the pages it could not
// write, and a second one would report them safe.
int file_sync(sqlite3_file* file, int flags) {
    return methods(file)->xSync(inner(file), flags);
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
    return methods(file)->xFileSize(inner(file), size);
}
int file_lock(sqlite3_file* file, int level) {
    return methods(file)->xLock(inner(file), level);
}
int file_unlock(sqlite3_file* file, int level) {
    return methods(file)->xUnlock(inner(file), level);
}
int file_check_reserved_lock(sqlite3_file* file, int* out) {
    return methods(file)->xCheckReservedLock(inner(file), out);
}
int file_control(sqlite3_file* file, int op, void* argument) {
    return methods(file)->xFileControl(inner(file), op, argument);
}
int file_sector_size(sqlite3_file* file) {
    return methods(file)->xSectorSize(inner(file));
}
int file_device_characteristics(sqlite3_file* file) {
    return methods(file)->xDeviceCharacteristics(inner(file));
}
int file_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** mapped) {
    // A version 1 method table ends before xShmMap, so the member must not be read there.
    if (methods(file)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return with_reserve(owner_of(file),
                        [&] { return methods(file)->xShmMap(inner(file), page, page_size, extend, mapped); });
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return methods(file)->xShmLock(inner(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) {
    methods(file)->xShmBarrier(inner(file));
}
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
    return methods(file)->xShmUnmap(inner(file), delete_flag);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    // A null pointer with SQLITE_OK tells SQLite that nothing is mapped, and it reads the page
    // through xRead instead.
    if (methods(file)->iVersion < 3) {
        *pointer = nullptr;
        return SQLITE_OK;
    }
    return methods(file)->xFetch(inner(file), offset, amount, pointer);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    if (methods(file)->iVersion < 3) return SQLITE_OK;
    return methods(file)->xUnfetch(inner(file), offset, pointer);
}

// Filled by position, so the order must stay that of sqlite3_io_methods. It announces version 3
// whatever the inner file offers, which is why the mapping and fetch functions test the inner
// version themselves.
constexpr sqlite3_io_methods kFileMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto& owner = owner_of(vfs);
    auto* header = reinterpret_cast<ReserveFile*>(file);
    // SQLite closes a file only if its pMethods is set, so this stays null until the inner file
    // has methods to forward to.
    header->base.pMethods = nullptr;
    header->owner = &owner;
    sqlite3_file* const real = inner(file);
    const int rc = with_reserve(owner, [&] {
        // A failed open may leave a file SQLite would close; a retry starts from none.
        if (real->pMethods != nullptr) real->pMethods->xClose(real);
        real->pMethods = nullptr;
        return owner.base()->xOpen(owner.base(), name, real, flags, out_flags);
    });
    // Decided by the inner file and not by rc: a failed open may still leave something to close,
    // and SQLite's xClose then has to reach it.
    if (real->pMethods != nullptr) header->base.pMethods = &kFileMethods;
    return rc;
}
int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    // The default layer gets its own sqlite3_vfs as first argument, not ours, because its
    // functions read their own data from it. The same holds for the forwards below.
    return base_of(vfs)->xDelete(base_of(vfs), name, sync_dir);
}
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
    return base_of(vfs)->xDlOpen(base_of(vfs), name);
}
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) {
    base_of(vfs)->xDlError(base_of(vfs), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return base_of(vfs)->xDlSym(base_of(vfs), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) {
    base_of(vfs)->xDlClose(base_of(vfs), handle);
}
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
    return base_of(vfs)->xRandomness(base_of(vfs), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
    return base_of(vfs)->xSleep(base_of(vfs), microseconds);
}
int vfs_current_time(sqlite3_vfs* vfs, double* out) {
    return base_of(vfs)->xCurrentTime(base_of(vfs), out);
}
int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
    return base_of(vfs)->xGetLastError(base_of(vfs), size, out);
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), out);
}

// Gives each instance a name of its own, such as brix-reserve-0 and brix-reserve-1, so several can
// be registered side by side.
std::atomic<unsigned> next_vfs_number{0};

}  // namespace

ReserveVfs::ReserveVfs(const std::filesystem::path& dir)
    : reserve_(dir), base_(sqlite3_vfs_find(nullptr)), name_(fmt::format("brix-reserve-{}", next_vfs_number++)) {
    // Version 2 is the first with xCurrentTimeInt64, which is forwarded without a further check.
    if (base_ == nullptr || base_->iVersion < 2) throw std::runtime_error("no SQLite file layer to build on");
    vfs_.iVersion = 2;
    // SQLite allocates this many bytes for each open file: with a header of 16 and a default
    // layer's file of 120 it would be 136. Too small a value would let the inner file write past
    // the block.
    vfs_.szOsFile = static_cast<int>(kHeader) + base_->szOsFile;
    vfs_.mxPathname = base_->mxPathname;
    // The name and pAppData point into this object, so it must stay at one address; the deleted
    // copy operations see to that.
    vfs_.zName = name_.c_str();
    vfs_.pAppData = this;
    vfs_.xOpen = vfs_open;
    vfs_.xDelete = vfs_delete;
    vfs_.xAccess = vfs_access;
    vfs_.xFullPathname = vfs_full_pathname;
    vfs_.xDlOpen = vfs_dl_open;
    vfs_.xDlError = vfs_dl_error;
    vfs_.xDlSym = vfs_dl_sym;
    vfs_.xDlClose = vfs_dl_close;
    vfs_.xRandomness = vfs_randomness;
    vfs_.xSleep = vfs_sleep;
    vfs_.xCurrentTime = vfs_current_time;
    vfs_.xGetLastError = vfs_get_last_error;
    vfs_.xCurrentTimeInt64 = vfs_current_time_int64;
    // The 0 keeps the system's layer as the default, so only connections that ask for this name
    // pass through the reserve.
    if (const int rc = sqlite3_vfs_register(&vfs_, 0); rc != SQLITE_OK) {
        throw std::runtime_error(fmt::format("register the SQLite file layer: {}", sqlite3_errstr(rc)));
    }
}

ReserveVfs::~ReserveVfs() {
    // Runs before the members are destroyed, so SQLite's list does not keep a pointer to a dead
    // vfs_ or name_.
    sqlite3_vfs_unregister(&vfs_);
}

}  // namespace brix::db
