#include "ota_apply/release_tree.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;

struct PowerCut : std::runtime_error {
    PowerCut() : std::runtime_error("power cut") {}
};

// A state directory whose links name a factory release, and an unpacked update beside it.
struct Releases {
    Releases() {
        root_.write("factory/brix-server", "old binary");
        root_.write("factory/brix-ota.so", "old module");
        root_.write("factory/version", "2026-01-01\n");
        root_.write("unpacked/brix-server", "new binary");
        root_.write("unpacked/brix-ota.so", "new module");
        fs::create_directories(state());
        for (const char* link : {"current", "confirmed"}) fs::create_symlink("../factory", state() / link);
    }

    fs::path state() const { return root_ / "state"; }

    // Installs and switches to 2026-02-01, as the apply does.
    void update(const ReleaseTree& tree) const {
        const auto release = tree.install("2026-02-01", root_ / "unpacked");
        ASSERT_TRUE(release) << release.error();
        ASSERT_TRUE(tree.switch_current(*release));
    }

    test::TempDir root_;
};

// A cut at any step leaves `current` naming a whole release, old or new, never a mix; when it is
// the old one, the next apply over what the cut left ends on the new release.
TEST(ReleaseTree, ACutBetweenAnyTwoStepsLeavesOneWholeRelease) {
    for (const std::string cut_at : {"copied", "linked", "renamed"}) {
        SCOPED_TRACE(cut_at);
        const Releases device;
        ReleaseTree cut(device.state());
        cut.before_step = [&](std::string_view step) {
            if (step == cut_at) throw PowerCut();
        };
        EXPECT_THROW(device.update(cut), PowerCut);

        const ReleaseTree booted(device.state());
        const auto running = booted.current();
        ASSERT_TRUE(running);
        const auto binary = test::read_file(*running / "brix-server");
        const auto module = test::read_file(*running / "brix-ota.so");
        EXPECT_EQ(binary.substr(0, 3), module.substr(0, 3)) << *running;
        EXPECT_EQ(ReleaseTree::version_of(*running), binary == "new binary" ? "2026-02-01" : "2026-01-01");
        EXPECT_EQ(booted.confirmed(), device.root_ / "factory");

        // A cut after the switch left the new release running: nothing newer to apply then.
        if (binary == "old binary") device.update(booted);
        EXPECT_EQ(test::read_file(*booted.current() / "brix-server"), "new binary");
        EXPECT_EQ(test::read_file(device.root_ / "factory/brix-server"), "old binary");
    }
}

TEST(ReleaseTree, ConfirmingMakesTheRunningReleaseTheOneToReturnToAndDropsTheOneBefore) {
    const Releases device;
    const ReleaseTree tree(device.state());
    device.update(tree);
    EXPECT_TRUE(tree.on_trial());
    ASSERT_TRUE(tree.confirm());
    EXPECT_FALSE(tree.on_trial());

    device.root_.write("unpacked/brix-server", "newer binary");
    const auto next = tree.install("2026-03-01", device.root_ / "unpacked");
    ASSERT_TRUE(next);
    ASSERT_TRUE(tree.switch_current(*next));
    ASSERT_TRUE(tree.confirm());
    tree.prune();
    EXPECT_FALSE(fs::exists(device.state() / "releases/2026-02-01"));
    EXPECT_TRUE(fs::exists(device.root_ / "factory/brix-server"));
    EXPECT_EQ(tree.current(), device.state() / "releases/2026-03-01");
}

}  // namespace
}  // namespace brix::ota_apply
