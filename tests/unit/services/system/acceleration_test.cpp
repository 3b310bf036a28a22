/*
 * Checks how the hardware acceleration report is put together, from small pure functions up to the
 * full JSON document. The tree tests write device, proc and sys files below a temporary root and
 * replace gst-inspect-1.0 and vainfo with fakes, so the result does not depend on the host's
 * graphics hardware. The report picks a render node it can open, hands it to vainfo, and combines
 * that answer with the kernel and encoder findings. Files and fakes must be set up before report()
 * is called, since each call probes again.
 */
#include "services/system/probes/acceleration.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "json/json_text.hpp"
#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

TEST(Acceleration, ArchitectureNames) {
    // No value falls back to x86_64. Known aliases are matched after trimming and without regard
    // to case, while an unknown name such as riscv64 passes through unchanged.
    EXPECT_EQ(report_arch(std::nullopt), "x86_64");
    EXPECT_EQ(report_arch("AMD64"), "x86_64");
    EXPECT_EQ(report_arch(" arm64\n"), "aarch64");
    EXPECT_EQ(report_arch("riscv64"), "riscv64");
}

TEST(Acceleration, GraphicsDriverStates) {
    struct Case {
        std::string_view arch;
        bool gpu, nomodeset, i915;
        std::string_view status;
    };
    // The rows fix the order of the checks. A foreign architecture wins over everything, then
    // nomodeset wins even with i915 loaded or no GPU present, then a missing GPU, and only then a
    // missing i915 module.
    const Case cases[] = {
        {"x86_64", true, false, true, "ok"},
        {"x86_64", true, false, false, "i915_missing"},
        {"x86_64", true, true, true, "nomodeset"},
        {"x86_64", false, true, false, "nomodeset"},
        {"x86_64", false, false, true, "no_intel_gpu"},
        {"aarch64", true, false, true, "not_applicable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphics_driver_status(c.arch, c.gpu, c.nomodeset, c.i915), c.status);
    }
}

TEST(Acceleration, OutputSummary) {
    EXPECT_EQ(summarize_output("", ""), std::nullopt);
    EXPECT_EQ(summarize_output(" \n\r\n", "\n"), std::nullopt);
    // Lines are trimmed, blank ones dropped, and the first three joined, so d and e are lost.
    // Standard output comes before standard error.
    EXPECT_EQ(summarize_output("a\r\n\n b \nc\nd\ne\n", ""), "a; b; c");
    EXPECT_EQ(summarize_output("out", "err"), "out; err");
    EXPECT_EQ(summarize_output("", "err only"), "err only");
    EXPECT_EQ(summarize_output("bad \xff byte", ""), "bad \uFFFD byte");
    // A two-byte character straddles byte 320: the cut falls before it.
    const std::string long_line = std::string(319, 'x') + "\u00e9" + "tail";
    // The 319 letters fill bytes 1 to 319 and the accented character takes 320 and 321. Cutting at
    // 320 would leave half a character, so the result ends at 319.
    EXPECT_EQ(summarize_output(long_line, ""), std::string(319, 'x'));
}

class AccelerationTree : public ::testing::Test {
protected:
    AccelerationTree() : fakes_({"gst-inspect-1.0", "vainfo"}) {}

    boost::json::object report() { return acceleration_report(Paths(root_.path())); }

    test::TempDir root_;
    test::ScopedEnv env_;
    test::FakeHelpers fakes_;
};

TEST_F(AccelerationTree, RaspberryPiWithoutDri) {
    env_.set("ZUB_ARCH", "aarch64");
    // Every gst-inspect-1.0 query now fails, which is why both the encoder and webrtc_available
    // come out negative.
    fakes_.set_exit("gst-inspect-1.0", 1);
    EXPECT_EQ(
        json::to_text(report()),
        R"({"accessible_render_node":null,"ai_backend":{"available":false,"kind":"none","status":"not_compiled"},)"
        R"("arch":"aarch64","graphics_driver_status":"not_applicable","i915_loaded":false,)"
        R"("intel_gpu_present":false,"kernel_nomodeset":false,"render_accessible":false,"render_nodes":[],)"
        R"("vaapi_available":false,"vaapi_driver_detail":null,"vaapi_driver_status":"no_render_node",)"
        R"("vaapi_h264_encoder":null,"webrtc_available":false})");
    // Without a render node there is no device to pass, so vainfo must not be started at all.
    EXPECT_TRUE(fakes_.calls("vainfo").empty());
    // Without webrtcbin, nice is never asked for.
    for (const auto& call : fakes_.calls("gst-inspect-1.0")) EXPECT_NE(call, std::vector<std::string>{"nice"});
}

TEST_F(AccelerationTree, IntelBoardWithOneOpenableNode) {
    env_.set("ZUB_ARCH", "amd64");
    // A directory fails a read-write open even for root, so this node is listed but never chosen.
    std::filesystem::create_directories(root_ / "dev/dri/renderD128");  // cannot be opened read-write
    root_.write("dev/dri/renderD129", "");
    root_.write("dev/dri/renderD1000", "");
    // Root ignores file modes and could open this node, which is why the checks on the chosen node
    // below are skipped for user id 0.
    std::filesystem::permissions(root_ / "dev/dri/renderD1000", std::filesystem::perms::none);
    root_.write("dev/dri/card0", "");
    root_.write("proc/cmdline", "quiet splash\n");
    root_.write("proc/modules", "snd 1 0 - Live 0x0\ni915 4096 2 - Live 0x0\n");
    root_.write("sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    root_.write("sys/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
    // Only the query for vah264enc fails, so the report has to fall back to vaapih264enc.
    fakes_.set_exit_for("gst-inspect-1.0", "vah264enc", 1);
    fakes_.set_stdout("vainfo", "libva info: VA-API version 1.17.0\nline 2\n\nline 3\nline 4\nline 5\n");
    const auto r = report();
    // Names sort as text, not by number: renderD1000 comes before renderD128 because 0 is less
    // than 2 at the fourth digit position that differs. Nodes that cannot be opened are listed
    // too, while card0 is left out.
    EXPECT_EQ(json::to_text(r.at("render_nodes")), R"(["renderD1000","renderD128","renderD129"])");
    if (::geteuid() != 0) {
        EXPECT_EQ(r.at("accessible_render_node"), "/dev/dri/renderD129");
        EXPECT_EQ(fakes_.calls("vainfo"),
                  (std::vector<std::vector<std::string>>{{"--display", "drm", "--device", "/dev/dri/renderD129"}}));
    }
    EXPECT_EQ(r.at("vaapi_driver_status"), "ok");
    EXPECT_EQ(r.at("vaapi_driver_detail"), "libva info: VA-API version 1.17.0; line 2; line 3");
    EXPECT_EQ(r.at("vaapi_h264_encoder"), "vaapih264enc");
    EXPECT_EQ(r.at("vaapi_available"), true);
    EXPECT_EQ(r.at("graphics_driver_status"), "ok");
    EXPECT_EQ(r.at("ai_backend").at("kind"), "openvino");
    EXPECT_EQ(r.at("webrtc_available"), true);

    // The i915 module is still listed, so this also shows nomodeset winning in the full report. A
    // failing vainfo without output must give a null detail, not an empty string.
    root_.write("proc/cmdline", "quiet nomodeset\n");
    fakes_.set_exit("vainfo", 1);
    fakes_.set_stdout("vainfo", "");
    const auto failed = report();
    EXPECT_EQ(failed.at("graphics_driver_status"), "nomodeset");
    EXPECT_EQ(failed.at("vaapi_driver_status"), "failed");
    EXPECT_EQ(failed.at("vaapi_driver_detail"), nullptr);
    EXPECT_EQ(failed.at("vaapi_available"), false);
}

TEST_F(AccelerationTree, VainfoStates) {
    root_.write("dev/dri/renderD128", "");
    EXPECT_EQ(vaapi_driver(std::nullopt).status, "no_render_node");
    fakes_.set_stdout("vainfo", "");
    const auto quiet = vaapi_driver("/dev/dri/renderD128");
    EXPECT_EQ(quiet.status, "ok");
    EXPECT_EQ(quiet.detail, std::nullopt);

    // Replaces the search path that leads to the fakes. The directory does not exist, so vainfo
    // cannot be found.
    test::ScopedEnv no_path;
    no_path.set("PATH", (root_ / "empty-bin").string());
    const auto missing = vaapi_driver("/dev/dri/renderD128");
    EXPECT_EQ(missing.status, "missing_vainfo");
    EXPECT_EQ(missing.detail, "vainfo command not found");

    // This file exists but has no execute permission. It must be reported as a failed start with
    // the system's reason, apart from the missing command above.
    root_.write("plain-bin/vainfo", "not a program");
    no_path.set("PATH", (root_ / "plain-bin").string());
    const auto refused = vaapi_driver("/dev/dri/renderD128");
    EXPECT_EQ(refused.status, "failed");
    EXPECT_EQ(refused.detail, "vainfo spawn failed: Permission denied (os error 13)");
}

TEST_F(AccelerationTree, AHangingVainfoIsKilledAtFiveSecondsAndReaped) {
    fakes_.set_sleep("vainfo", 60);
    const auto hung = vaapi_driver("/dev/dri/renderD128");
    EXPECT_EQ(hung.status, "timeout");
    EXPECT_EQ(hung.detail, "vainfo timed out after 5 seconds");
    // waitpid sets errno only on failure, so an old value has to be cleared. A result of 0 would
    // mean a child still running, and a positive one a zombie collected just now.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours is left, not even a zombie
    EXPECT_EQ(errno, ECHILD);
}

// Without a device tree to read the answer is unknown, and absent needs at least a scan that found
// other vendors. The uppercase 0x1E60 shows that the vendor comparison ignores case.
TEST(Hailo, PciVendorScan) {
    test::TempDir root;
    const Paths paths(root.path());
    EXPECT_EQ(scan_for_hailo(paths), "unknown");
    root.write("sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    EXPECT_EQ(scan_for_hailo(paths), "absent");
    root.write("sys/bus/pci/devices/0000:01:00.0/vendor", "0x1E60\n");
    EXPECT_EQ(scan_for_hailo(paths), "present");
}

}  // namespace
}  // namespace brix::system
