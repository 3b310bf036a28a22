/*
 * Runs run_self_check, under a one-second limit, on shell scripts that take the place of the
 * server binary, and checks that a passing run yields the schema number it printed while a refusal
 * and a hang come back as errors of different kinds.
 */
#include "ota_apply/self_check.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace brix::ota_apply {
namespace {

// Whose fault a self-check's end is: the binary's own answer is the release's, running out of
// time the device's.
TEST(SelfCheck, TheAnswerIsTheReleasesAndAHangTheDevices) {
    struct Case {
        std::string name;
        std::string script;
        std::optional<ota::FaultKind> fault;
        std::string text;
    };
    // In the last row exec replaces the shell with sleep, so the process that was started is
    // itself the one still running when the limit of 1 s ends.
    const Case cases[] = {
        {"passes and names its schema", "echo 'schema 52'", std::nullopt, ""},
        {"refuses a module", "echo 'brix-ota.so is of build x' >&2; exit 1", ota::FaultKind::kRelease,
         "self-check failed: brix-ota.so is of build x"},
        {"hangs", "exec sleep 30", ota::FaultKind::kTimeout, "self-check: timed out after 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const auto binary = dir.write("brix-server", "#!/bin/sh\n" + c.script + "\n");
        ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
        const auto checked = run_self_check(binary, "", std::chrono::seconds(1));
        if (!c.fault) {
            ASSERT_TRUE(checked) << checked.error().text;
            EXPECT_EQ(checked->schema, 52);
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, *c.fault);
        // Only the beginning is compared, so the error may carry more after the expected words.
        EXPECT_TRUE(checked.error().text.starts_with(c.text)) << checked.error().text;
    }
}

}  // namespace
}  // namespace brix::ota_apply
