#include "services/ota/apply_pending.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/ota/manifest.hpp"
#include "support/temp_dir.hpp"
#include "support/update_bundles.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;
using test::BundleEntry;

// A device tree whose installed brix-server is the binary under test (it checks the staged copy,
// trusting the test key) beside one module, with an update staged by the server's user.
struct StagedDevice {
    StagedDevice() {
        fs::create_directories(bin());
        fs::create_symlink(BRIX_SERVER_BINARY, bin() / "brix-server");
        root_.write("usr/local/bin/brix-ota.so", "old module");
        root_.write("etc/zub/version", "2026-01-01\n");
        settings_.variant = "standard";
        settings_.current_version = "2026-01-01";
        settings_.updates_dir = root_ / "var/lib/brix/updates";
        settings_.version_file = root_ / "etc/zub/version";
        settings_.installed_binary = bin() / "brix-server";
    }

    fs::path bin() const { return root_ / "usr/local/bin"; }
    fs::path staging() const { return settings_.updates_dir / "staging" / version_; }
    fs::path work() const { return root_ / "var/lib/zub-ota-apply"; }

    // Stages the bundle as the server does, signed for claims that edit may change first.
    void stage(const std::string& bundle, const std::function<void(ManifestClaims&)>& edit = {}) const {
        ManifestClaims claims{.variant = "standard",
                              .version = version_,
                              .bundle_url = "https://updates.invalid/b.tar.xz",
                              .bundle_sha256 = test::sha256_hex(bundle),
                              .min_from = "",
                              .issued_at = "2026-02-01T00:00:00Z"};
        if (edit) edit(claims);
        auto signature = test::sign_with_test_key(canonical_claims_json(claims));
        fs::create_directories(staging());
        root_.write(fs::relative(staging() / "bundle.tar.xz", root_.path()).string(), bundle);
        root_.write(fs::relative(staging() / "manifest.json", root_.path()).string(),
                    staged_manifest_json({.claims = std::move(claims), .signature_b64 = std::move(signature)}));
        root_.write("var/lib/brix/updates/staging/PENDING", staging().string() + "\n");
    }

    static std::string new_release() {
        return test::make_bundle({{.name = "brix-server", .content = "#!/bin/sh\necho new\n", .mode = 0755},
                                  {.name = "brix-ota.so", .content = "new module"},
                                  {.name = "post-install.sh", .content = "#!/bin/sh\ntouch /tmp/ran\n"}});
    }

    // The running files as they were before the run.
    void expect_untouched() const {
        EXPECT_EQ(fs::read_symlink(bin() / "brix-server"), BRIX_SERVER_BINARY);
        EXPECT_EQ(test::read_file(bin() / "brix-ota.so"), "old module");
        EXPECT_FALSE(fs::exists(bin() / "brix-server.previous"));
        EXPECT_EQ(test::read_file(root_ / "etc/zub/version"), "2026-01-01\n");
        EXPECT_FALSE(fs::exists(staging() / "COMMIT"));
        EXPECT_TRUE(!fs::exists(work()) || fs::is_empty(work()));
    }

    test::TempDir root_;
    OtaSettings settings_;
    std::string version_ = "2026-02-01";
};

TEST(ApplyPending, InstallsWhatItUnpacksItselfAndKeepsThePreviousFiles) {
    const StagedDevice device;
    const auto& root_ = device.root_;
    const auto bin = [&] { return device.bin(); };
    const auto staging = [&] { return device.staging(); };
    device.stage(StagedDevice::new_release());
    // What the server's user could leave beside the signed files: none of it is installed or run.
    root_.write(fs::relative(staging() / "brix-server", root_.path()).string(), "#!/bin/sh\necho planted\n");
    root_.write(fs::relative(staging() / "evil.so", root_.path()).string(), "planted module");

    const auto applied = apply_pending_update(device.settings_, device.work());
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, "2026-02-01");

    EXPECT_EQ(test::read_file(bin() / "brix-server"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(fs::status(bin() / "brix-server").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(bin() / "brix-server.previous"), BRIX_SERVER_BINARY);
    EXPECT_EQ(test::read_file(bin() / "brix-ota.so"), "new module");
    EXPECT_EQ(test::read_file(bin() / "brix-ota.so.previous"), "old module");
    EXPECT_FALSE(fs::exists(bin() / "evil.so"));
    EXPECT_FALSE(fs::exists(bin() / "post-install.sh"));
    EXPECT_EQ(test::read_file(root_ / "etc/zub/version"), "2026-02-01\n");
    EXPECT_TRUE(fs::exists(staging() / "COMMIT"));
    EXPECT_TRUE(fs::is_empty(device.work()));
    for (const auto& entry : fs::directory_iterator(bin()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".new")) << entry.path();
}

TEST(ApplyPending, RefusesWhatTheDeviceWouldNotInstallAndChangesNothing) {
    const std::string bundle = StagedDevice::new_release();
    struct Case {
        std::string name;
        std::function<void(StagedDevice&)> arrange;
        std::string error_start;
    };
    const Case cases[] = {
        {"an older release",
         [&](StagedDevice& t) {
             t.version_ = "2025-12-31";
             t.stage(bundle);
         },
         "version 2025-12-31 is not newer than the device's 2026-01-01"},
        {"the installed release",
         [&](StagedDevice& t) {
             t.version_ = "2026-01-01";
             t.stage(bundle);
         },
         "version 2026-01-01 is not newer than the device's 2026-01-01"},
        {"another variant", [&](StagedDevice& t) { t.stage(bundle, [](auto& c) { c.variant = "lite"; }); },
         "manifest variant lite does not match device variant standard"},
        {"a bundle changed after signing",
         [&](StagedDevice& t) {
             t.stage(bundle);
             t.root_.write(fs::relative(t.staging() / "bundle.tar.xz", t.root_.path()).string(), t.new_release() + "x");
         },
         "the staged update does not verify: bundle sha256 mismatch"},
        {"claims changed after signing",
         [&](StagedDevice& t) {
             t.stage(bundle);
             const auto file = t.staging() / "manifest.json";
             auto text = test::read_file(file);
             text.replace(text.find("standard"), 8, "standarx");
             t.root_.write(fs::relative(file, t.root_.path()).string(), text);
         },
         "the staged update does not verify: signature does not verify"},
        {"a marker naming another directory",
         [&](StagedDevice& t) {
             t.stage(bundle);
             t.root_.write("var/lib/brix/updates/staging/PENDING", (t.root_ / "etc").string() + "\n");
         },
         "PENDING names "},
        {"a bundle without the binary",
         [&](StagedDevice& t) { t.stage(test::make_bundle({{.name = "brix-ota.so", .content = "m"}})); },
         "bundle holds no brix-server"},
        {"a bundle past the size bound",
         [&](StagedDevice& t) {
             t.settings_.max_bundle_bytes = 4096;
             t.stage(test::make_bundle({{.name = "brix-server", .content = std::string(8192, 'x')}}));
         },
         "unpack entry brix-server: bundle unpacks to more than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedDevice fresh;
        c.arrange(fresh);
        const auto applied = apply_pending_update(fresh.settings_, fresh.work());
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().starts_with(c.error_start)) << applied.error();
        fresh.expect_untouched();
    }
}

}  // namespace
}  // namespace brix::ota
