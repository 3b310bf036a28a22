/*
 * Runs apply_pending_update on a throwaway device tree and judges it by what is left on disk and
 * by the error it returns. Each test builds a StagedDevice, signs and stages a bundle with
 * stage(), may then tamper with the staged files, and runs the update. Success moves `current` to
 * the new release and leaves `confirmed` on the factory one; a refusal has to pass
 * expect_untouched(). A test that changes version_ must do it before stage(), because the claims,
 * the staging path and the marker are all built from it.
 */
#include "ota_apply/apply_pending.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "ota_apply/release_schema.hpp"
#include "ota_apply/release_tree.hpp"
#include "services/ota/manifest.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using test::BundleEntry;

// A device tree as the package leaves it: the factory release (the binary under test, which
// checks the staged copy trusting the test key, beside one module), `current` and `confirmed`
// naming it, /usr/local/bin/brix-server a link through `current`, and an update staged by the
// server's user.
struct StagedDevice {
    StagedDevice() {
        fs::create_directories(factory());
        fs::create_symlink(BRIX_SERVER_BINARY, factory() / "brix-server");
        root_.write("usr/lib/brix-server/factory/brix-ota.so", "old module");
        root_.write("usr/lib/brix-server/factory/version", "2026-01-01\n");
        fs::create_directories(state());
        // A relative link resolves from the directory that holds it, so the target is worked out
        // from state(): three levels up from var/lib/zub-ota-apply, then down to
        // usr/lib/brix-server/factory.
        fs::create_symlink(fs::relative(factory(), state()), state() / "current");
        fs::create_symlink(fs::relative(factory(), state()), state() / "confirmed");
        fs::create_directories(root_ / "usr/local/bin");
        // This link goes through `current`, so switching `current` alone changes which binary the
        // installed path runs; the link itself never needs rewriting.
        fs::create_symlink(state() / "current/brix-server", root_ / "usr/local/bin/brix-server");
        auto& settings = setup_.settings;
        settings.variant = "standard";
        // Has to agree with the factory's version file. The default staged version 2026-02-01 is
        // newer than this and passes; 2025-12-31 is refused as not newer.
        settings.current_version = "2026-01-01";
        settings.updates_dir = root_ / "var/lib/brix/updates";
        settings.installed_binary = root_ / "usr/local/bin/brix-server";
        setup_.state_dir = state();
    }

    fs::path factory() const { return root_ / "usr/lib/brix-server/factory"; }
    fs::path state() const { return root_ / "var/lib/zub-ota-apply"; }
    fs::path staging() const { return setup_.settings.updates_dir / "staging" / version_; }
    fs::path release() const { return state() / "releases" / version_; }
    void write(const fs::path& file, std::string_view content) const {
        // TempDir's write takes a path below its root, while the helpers above return full paths,
        // so the root is taken off first.
        root_.write(fs::relative(file, root_.path()).string(), content);
    }

    // Stages the bundle as the server does, signed for claims that edit may change first.
    void stage(const std::string& bundle, const std::function<void(ota::ManifestClaims&)>& edit = {}) const {
        ota::ManifestClaims claims{.variant = "standard",
                                   .version = version_,
                                   .bundle_url = "https://updates.invalid/b.tar.xz",
                                   .bundle_sha256 = test::sha256_hex(bundle),
                                   .min_from = "",
                                   .issued_at = "2026-02-01T00:00:00Z"};
        // The edit comes before signing, so changed claims still carry a valid signature and the
        // refusal can only come from what they say, not from a bad signature.
        if (edit) edit(claims);
        auto signature = test::sign_with_test_key(ota::canonical_claims_json(claims));
        write(staging() / "bundle.tar.xz", bundle);
        // The claims are moved from here, so the signature over them has to be computed earlier.
        write(staging() / "manifest.json",
              ota::staged_manifest_json({.claims = std::move(claims), .signature_b64 = std::move(signature)}));
        // The marker sits beside the version directories, not inside one, and holds the full path
        // of the staged directory followed by a newline.
        write(staging().parent_path() / "PENDING", staging().string() + "\n");
    }

    static std::string new_release(std::vector<BundleEntry> more = {}) {
        std::vector<BundleEntry> entries{{.name = "brix-server", .content = "#!/bin/sh\necho new\n", .mode = 0755},
                                         {.name = "brix-ota.so", .content = "new module"},
                                         {.name = "post-install.sh", .content = "#!/bin/sh\ntouch /tmp/ran\n"}};
        // Extra entries go after the standard three, so a test can add to a release that is
        // already installable.
        entries.insert(entries.end(), more.begin(), more.end());
        return test::make_bundle(entries);
    }

    // The running release as it was before the run.
    void expect_untouched() const {
        const ReleaseTree tree(state());
        EXPECT_EQ(tree.current(), factory());
        EXPECT_EQ(tree.confirmed(), factory());
        EXPECT_EQ(test::read_file(factory() / "brix-ota.so"), "old module");
        EXPECT_FALSE(fs::exists(release()));
        EXPECT_FALSE(fs::exists(staging() / "COMMIT"));
        // Both states are valid: a refusal before unpacking may never create the work directory,
        // and a later one has to leave it empty.
        EXPECT_TRUE(!fs::exists(state() / "work") || fs::is_empty(state() / "work"));
    }

    test::TempDir root_;
    ApplySetup setup_;
    std::string version_ = "2026-02-01";
};

TEST(ApplyPending, InstallsTheReleaseWholeAndPutsItOnTrial) {
    const StagedDevice device;
    device.stage(StagedDevice::new_release({{.name = "web", .kind = BundleEntry::Kind::kDirectory, .mode = 0755},
                                            {.name = "web/index.html", .content = "new page"}}));
    // What the server's user could leave beside the signed files: none of it is installed or run.
    device.write(device.staging() / "brix-server", "#!/bin/sh\necho planted\n");
    device.write(device.staging() / "evil.so", "planted module");
    // A leftover of an earlier update, already marked COMMIT. The run is expected to clear it away
    // along with the marker.
    device.write(device.staging().parent_path() / "2025-12-01/COMMIT", "");

    const auto applied = apply_pending_update(device.setup_);
    ASSERT_TRUE(applied) << applied.error().reason;
    EXPECT_EQ(*applied, "2026-02-01");

    const ReleaseTree tree(device.state());
    EXPECT_EQ(tree.current(), device.release());
    // `current` and `confirmed` now differ, which is what being on trial means: the factory
    // release stays the one to go back to until the new one is confirmed.
    EXPECT_EQ(tree.confirmed(), device.factory());
    const auto installed = device.root_ / "usr/local/bin";
    // Read through the /usr/local/bin link, so this also shows that the switch of `current`
    // reached the path the service is started from.
    EXPECT_EQ(test::read_file(installed / "brix-server"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(fs::status(installed / "brix-server").permissions(), fs::perms(0755));
    EXPECT_EQ(test::read_file(device.release() / "brix-ota.so"), "new module");
    EXPECT_EQ(test::read_file(device.release() / "web/index.html"), "new page");
    // The bundle has no version entry; the file comes from the apply, with the version taken from
    // the manifest.
    EXPECT_EQ(test::read_file(device.release() / "version"), "2026-02-01\n");
    EXPECT_FALSE(fs::exists(device.release() / "evil.so"));
    // Unlike evil.so, this script did come in the signed bundle. A valid signature alone does not
    // bring a file into the release.
    EXPECT_FALSE(fs::exists(device.release() / "post-install.sh"));
    // The previous release stays whole for a rollback.
    EXPECT_EQ(test::read_file(device.factory() / "brix-ota.so"), "old module");
    EXPECT_EQ(fs::read_symlink(device.factory() / "brix-server"), BRIX_SERVER_BINARY);

    EXPECT_TRUE(fs::exists(device.staging() / "COMMIT"));
    EXPECT_FALSE(fs::exists(device.staging().parent_path() / "PENDING"));
    EXPECT_FALSE(fs::exists(device.staging().parent_path() / "2025-12-01"));
    EXPECT_TRUE(fs::is_empty(device.state() / "work"));
}

TEST(ApplyPending, ABundleWithoutWebKeepsTheInterfaceTheDeviceServes) {
    StagedDevice device;
    // Written into the release that `current` names, since that is where the interface has to be
    // carried over from when the bundle brings none.
    device.write(device.factory() / "web/index.html", "factory page");
    device.stage(StagedDevice::new_release());
    ASSERT_TRUE(apply_pending_update(device.setup_));
    EXPECT_EQ(test::read_file(device.release() / "web/index.html"), "factory page");
}

// The schema the new binary's self-check names goes with the release; a binary built before the
// self-check named one leaves the release without it.
TEST(ApplyPending, TheReleaseKeepsTheSchemaItsSelfCheckNames) {
    struct Case {
        std::string says;
        std::optional<int> recorded;
    };
    // Only a number after "schema " is recorded. "schema fifty" counts as naming none and does not
    // fail the update.
    for (const auto& c : {Case{"schema 51", 51}, Case{"new", std::nullopt}, Case{"schema fifty", std::nullopt}}) {
        SCOPED_TRACE(c.says);
        const StagedDevice device;
        // The whole bundle is one shell script that prints the case's text, which the self-check
        // then reads as the new binary's answer.
        device.stage(test::make_bundle(
            {{.name = "brix-server", .content = "#!/bin/sh\necho '" + c.says + "'\n", .mode = 0755}}));
        ASSERT_TRUE(apply_pending_update(device.setup_));
        EXPECT_EQ(release_schema(device.release()), c.recorded);
        // An empty optional alone would not prove that no file was written, so the file's absence
        // is checked as well.
        EXPECT_EQ(fs::exists(device.release() / "schema"), c.recorded.has_value());
    }
}

TEST(ApplyPending, RefusesWhatTheDeviceWouldNotInstallAndChangesNothing) {
    const std::string bundle = StagedDevice::new_release();
    struct Case {
        std::string name;
        std::function<void(StagedDevice&)> arrange;
        std::string error_start;
        // True when the fault lies in the release itself, such as a wrong variant or a failing
        // self-check; false when the staged files on this device are at fault and the same version
        // may still be good.
        bool refuse_release;
    };
    const Case cases[] = {
        {"an older release",
         [&](StagedDevice& t) {
             t.version_ = "2025-12-31";
             t.stage(bundle);
         },
         "version 2025-12-31 is not newer than the device's 2026-01-01", true},
        {"another variant", [&](StagedDevice& t) { t.stage(bundle, [](auto& c) { c.variant = "lite"; }); },
         "manifest variant lite does not match device variant standard", true},
        // The server checked it before naming it: changed since, it is the device's fault.
        {"a bundle changed after the server's check",
         [&](StagedDevice& t) {
             t.stage(bundle);
             // One byte more than the manifest's sha256 was computed over. The signature on the
             // manifest still holds, so the hash check is what has to catch it.
             t.write(t.staging() / "bundle.tar.xz", bundle + "x");
         },
         "the staged update changed after the server checked it: bundle sha256 mismatch", false},
        {"a bundle without the binary",
         [&](StagedDevice& t) { t.stage(test::make_bundle({{.name = "brix-ota.so", .content = "m"}})); },
         "bundle holds no brix-server", true},
        {"a bundle past the size bound",
         [&](StagedDevice& t) {
             // The bound applies to the unpacked size: the single entry of 8192 bytes is twice the
             // 4096 allowed, however small the packed file is.
             t.setup_.settings.max_bundle_bytes = 4096;
             t.stage(test::make_bundle({{.name = "brix-server", .content = std::string(8192, 'x')}}));
         },
         "unpack entry brix-server: bundle unpacks to more than 4096 bytes (the size bound)", true},
        {"a binary whose self-check fails",
         [&](StagedDevice& t) {
             // The script writes its complaint to stderr and exits with 1; the text has to come
             // back in the reason, after "self-check failed: ".
             t.stage(
                 test::make_bundle({{.name = "brix-server",
                                     .content = "#!/bin/sh\necho 'self-check: brix-ota.so is of build x' >&2\nexit 1\n",
                                     .mode = 0755}}));
         },
         "self-check failed: self-check: brix-ota.so is of build x", true},
        {"a marker naming another directory",
         [&](StagedDevice& t) {
             t.stage(bundle);
             // The marker is well formed but names a directory other than the staged one. That
             // says nothing against the release, so the version is not refused.
             t.write(t.staging().parent_path() / "PENDING", (t.root_ / "etc").string() + "\n");
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own device, because arrange changes the settings, the version and the
        // staged files.
        StagedDevice fresh;
        c.arrange(fresh);
        const auto applied = apply_pending_update(fresh.setup_);
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().reason.starts_with(c.error_start)) << applied.error().reason;
        EXPECT_EQ(applied.error().refuse_release, c.refuse_release);
        fresh.expect_untouched();
    }
}

// What the server's user can put in the staging directory: each is refused before a byte of it
// is read, within moments, and the refusal shows nothing of what the name pointed at.
TEST(ApplyPending, RefusesHostileStagingFilesWithoutReadingThem) {
    const std::string secret = "root-only-secret-key";
    struct Case {
        std::string name;
        std::function<void(StagedDevice&)> plant;
        std::string error_end;
    };
    const auto replace = [](const fs::path& file, const std::function<void(const char*)>& make) {
        // The staged file has to go first: symlink, mkfifo, link and an O_EXCL open all fail on a
        // name that exists.
        fs::remove(file);
        make(file.c_str());
    };
    const Case cases[] = {
        {"PENDING as a link to a root file",
         [&](StagedDevice& t) {
             const auto marker = t.staging().parent_path() / "PENDING";
             // The expected text is the ELOOP message, which Linux gives when a file is opened
             // with O_NOFOLLOW and its name is a symbolic link.
             replace(marker, [&](const char* at) { fs::create_symlink(t.root_.write("root/shadow", secret), at); });
         },
         "PENDING: Too many levels of symbolic links"},
        {"PENDING as a FIFO",
         [&](StagedDevice& t) {
             // Opening a FIFO for reading normally blocks until a writer comes, and none does
             // here, so the file type has to be found out without waiting.
             replace(t.staging().parent_path() / "PENDING", [](const char* at) { ASSERT_EQ(::mkfifo(at, 0644), 0); });
         },
         "PENDING is not a regular file"},
        {"PENDING as a hard link to a root file",
         [&](StagedDevice& t) {
             const auto root_file = t.root_.write("root/shadow", secret);
             // A hard link looks like any regular file. Only its link count, 2 here, gives it
             // away.
             replace(t.staging().parent_path() / "PENDING",
                     [&](const char* at) { ASSERT_EQ(::link(root_file.c_str(), at), 0); });
         },
         "PENDING has more than one link"},
        {"manifest.json as a FIFO",
         [&](StagedDevice& t) {
             replace(t.staging() / "manifest.json", [](const char* at) { ASSERT_EQ(::mkfifo(at, 0644), 0); });
         },
         "manifest.json is not a regular file"},
        {"the bundle as a link",
         [&](StagedDevice& t) {
             replace(t.staging() / "bundle.tar.xz",
                     [&](const char* at) { fs::create_symlink(t.root_.write("root/shadow", secret), at); });
         },
         "bundle.tar.xz: Too many levels of symbolic links"},
        {"a sparse bundle",
         [&](StagedDevice& t) {
             replace(t.staging() / "bundle.tar.xz", [](const char* at) {
                 const int fd = ::open(at, O_WRONLY | O_CREAT | O_EXCL, 0644);
                 // Extends the empty file to 64 MiB (67108864 bytes) without writing data, so its
                 // size is far above the disk blocks it occupies.
                 ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
                 ::close(fd);
             });
         },
         "bundle.tar.xz is a sparse file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedDevice device;
        device.stage(StagedDevice::new_release());
        c.plant(device);
        // Started after staging and planting, so the limit covers the update call alone.
        const auto started = std::chrono::steady_clock::now();
        const auto applied = apply_pending_update(device.setup_);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().reason.ends_with(c.error_end)) << applied.error().reason;
        EXPECT_FALSE(applied.error().refuse_release);
        EXPECT_EQ(applied.error().reason.find(secret), std::string::npos);
        device.expect_untouched();
    }
}

TEST(ApplyPending, MakesCommitAnewRatherThanWritingThroughWhatIsThere) {
    const StagedDevice device;
    device.stage(StagedDevice::new_release());
    const auto root_file = device.root_.write("root/keys", "kept");
    // A mode unlike the usual 0644, so that a chmod reaching this file through the link would show
    // below.
    ASSERT_EQ(::chmod(root_file.c_str(), 0600), 0);
    // COMMIT and the root file now share one inode: opening COMMIT for writing would truncate the
    // root file.
    ASSERT_EQ(::link(root_file.c_str(), (device.staging() / "COMMIT").c_str()), 0);
    ASSERT_TRUE(apply_pending_update(device.setup_));
    EXPECT_EQ(test::read_file(root_file), "kept");
    EXPECT_EQ(fs::status(root_file).permissions(), fs::perms(0600));
    // Back from 2 to 1: the old name was removed and COMMIT is a new file with its own inode.
    EXPECT_EQ(fs::hard_link_count(root_file), 1U);
    EXPECT_TRUE(fs::is_regular_file(device.staging() / "COMMIT"));
}

}  // namespace
}  // namespace brix::ota_apply
