/*
 * Builds a staging tree in a temporary directory and checks when StagingDir and the apply refuse
 * to work on it: a symbolic link on the path, an owner other than the service's user, and a file
 * that grows during its copy. StagingTree writes the files and can later confirm that they are
 * still there, which shows that a refusal removed none of them. setup_for points the apply at such
 * a tree. GrowAtFirstRead supplies the concurrent change by stopping the copying thread in its
 * first read, so the test does not depend on timing.
 */
#include "ota_apply/staging_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "ota_apply/apply_pending.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr const char* kVersion = "2026-02-01";

// A staging tree as the server's user leaves it, below `updates` (which may be reached through
// whatever the test puts on the way).
struct StagingTree {
    // Lays out a pending update: PENDING names the version's directory by its full path, the
    // bundle is 1 MiB (1 << 20 bytes), and an older version's COMMIT lies beside them, so that a
    // clean-up reaching too far would show as well.
    explicit StagingTree(fs::path dir) : updates(std::move(dir)) {
        write("staging/PENDING", (updates / "staging" / kVersion).string() + "\n");
        write(std::string("staging/") + kVersion + "/bundle.tar.xz", std::string(1 << 20, 'x'));
        write("staging/2025-12-01/COMMIT", "");
    }
    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories((updates / relative).parent_path());
        const UniqueFd fd(::open((updates / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // An ASSERT returns from this function only, which is why it must return void; the
        // constructor goes on and the test is marked as failed.
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    void expect_whole() const {
        EXPECT_TRUE(fs::exists(updates / "staging/PENDING"));
        EXPECT_TRUE(fs::exists(updates / "staging" / kVersion / "bundle.tar.xz"));
        EXPECT_TRUE(fs::exists(updates / "staging/2025-12-01/COMMIT"));
    }
    fs::path updates;
};

ApplySetup setup_for(const fs::path& updates, const fs::path& state) {
    ApplySetup setup;
    setup.settings.variant = "standard";
    setup.settings.current_version = "2026-01-01";
    setup.settings.updates_dir = updates;
    setup.state_dir = state;
    return setup;
}

TEST(StagingDir, ALinkOnTheWayIsRefusedBeforeAnythingIsReadOrRemoved) {
    // The server's user may replace any directory it owns on the way with a link to a tree of root's.
    struct Case {
        const char* name;
        const char* linked;  // relative to the device root: replaced by a link to the tree
    };
    const Case cases[] = {{"the updates directory", "var/lib/brix/updates"},
                          {"the staging directory", "var/lib/brix/updates/staging"},
                          {"the data directory", "var/lib/brix"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir device;
        const auto updates = device / "var/lib/brix/updates";
        // Root's tree the link leads to, laid out so the apply would read and remove in it.
        const auto elsewhere = device / "root-tree";
        // The real tree sits outside the device's path, and the link is placed so that the usual
        // path still reaches it. For the row var/lib/brix/updates/staging the relative part is
        // updates/staging, so the link leads to root-tree/updates/staging; for var/lib/brix it is
        // ".", so the link leads to root-tree itself. Without the link check each row would find a
        // complete pending update.
        const StagingTree tree(elsewhere / "updates");
        fs::create_directories((device / row.linked).parent_path());
        fs::create_symlink(elsewhere / fs::relative(device / row.linked, device / "var/lib/brix"), device / row.linked);

        const auto applied = apply_pending_update(setup_for(updates, device / "state"));
        ASSERT_FALSE(applied);
        // The message carries two paths, the directory that was to be opened and the component
        // that is the link. In the data directory's row that component lies two levels above
        // staging.
        EXPECT_EQ(applied.error().reason,
                  "open " + (updates / "staging").string() + ": " + (device / row.linked).string() + " is a link");
        tree.expect_whole();
    }
}

TEST(StagingDir, AStagingDirectoryOfAnotherUserIsRefused) {
    test::TempDir device;
    const StagingTree tree(device / "updates");
    auto setup = setup_for(device / "updates", device / "state");
    // The tree belongs to whoever runs the test, so the refusal needs an existing user with
    // another uid. getpwnam returns storage that a later lookup may overwrite, so pw_uid is read
    // before the unknown name is tried.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == ::geteuid()) GTEST_SKIP() << "no user other than this one";
    setup.service_user = "nobody";
    const auto opened = StagingDir::open(setup);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), fmt::format("{} belongs to uid {}, not to the service's user (uid {})",
                                          (device / "updates/staging").string(), ::geteuid(), nobody->pw_uid));
    setup.service_user = "no-such-user-here";
    EXPECT_EQ(StagingDir::open(setup).error(), "no user no-such-user-here to own the staging directory");
    tree.expect_whole();
}

// Holds every read of one file until it has answered, and grows the file at the first: the
// server's user watching root's copy and extending the file under it.
class GrowAtFirstRead {
public:
    // Permission events need the FAN_CLASS_CONTENT class and privileges that an ordinary user
    // lacks. When either call fails no thread is started and available() stays false, which lets
    // the test skip.
    GrowAtFirstRead(const fs::path& file, off_t grown_to)
        : events_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC)) {
        if (!events_ || ::fanotify_mark(events_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0)
            return;
        available_ = true;
        answerer_ = std::jthread([this, file, grown_to](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd ready{.fd = events_.get(), .events = POLLIN, .revents = 0};
                // The wait ends after 50 ms without an event, so a stop request is noticed soon
                // even if nobody reads the file.
                if (::poll(&ready, 1, 50) <= 0) continue;
                char buffer[4096];
                const ssize_t got = ::read(events_.get(), buffer, sizeof buffer);
                // One read may return several events packed together. Each is copied out before
                // use, because the buffer need not be aligned for the struct, and event_len gives
                // the distance to the next; a length below the struct's size ends the walk.
                for (std::size_t at = 0; got > 0 && at + sizeof(fanotify_event_metadata) <= std::size_t(got);) {
                    fanotify_event_metadata event;
                    std::memcpy(&event, buffer + at, sizeof event);
                    if (event.event_len < sizeof event) break;
                    at += event.event_len;
                    // The reader stays blocked until the answer is written, so the file has its
                    // new size before the first read returns any data. Each event must be answered
                    // or its reader would hang, and each brings a descriptor that has to be
                    // closed.
                    if (!grown_) grown_ = ::truncate(file.c_str(), grown_to) == 0;
                    const fanotify_response allow{.fd = event.fd, .response = FAN_ALLOW};
                    (void)!::write(events_.get(), &allow, sizeof allow);
                    ::close(event.fd);
                }
            }
        });
    }

    bool available() const { return available_; }
    bool grown() const { return grown_; }

private:
    UniqueFd events_;
    bool available_ = false;
    std::atomic<bool> grown_ = false;
    // Declared last so that it is destroyed first: the jthread's destructor asks for the stop and
    // joins while the descriptor and the flag that the thread uses still exist.
    std::jthread answerer_;
};

TEST(StagingDir, AFileGrownWhileItIsCopiedIsRefusedWithNothingPastItsCheckedSize) {
    test::TempDir device;
    const StagingTree tree(device / "updates");
    const auto staged = device / "updates/staging" / kVersion / "bundle.tar.xz";
    const auto staging = StagingDir::open(setup_for(device / "updates", device / "state"));
    ASSERT_TRUE(staging) << staging.error();
    // One byte below the 512 MiB limit given to copy_out, so the new size alone does not break
    // that limit and the refusal must come from noticing the change.
    const GrowAtFirstRead growth(staged, (512 << 20) - 1);
    if (!growth.available()) GTEST_SKIP() << "no fanotify permission events here";

    const auto copy = device / "copy";
    const auto copied = staging->copy_out(kVersion, "bundle.tar.xz", copy, 512ULL << 20);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), staged.string() + " changed while it was copied");
    EXPECT_TRUE(growth.grown());
    // The copy may hold at most the 1 MiB the file had at the start, although the source has grown
    // to nearly 512 MiB by then.
    EXPECT_LE(fs::file_size(copy), 1u << 20);
}

}  // namespace
}  // namespace brix::ota_apply
