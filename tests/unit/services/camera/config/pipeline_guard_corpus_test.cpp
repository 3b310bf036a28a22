// Replays the custom-pipeline guard fuzzer's corpus in every test run: each input keeps the
// guard's promise, the camera pipelines among the seeds are admitted and the attacks refused.
#include <gtest/gtest.h>

#include "fuzz/pipeline_guard_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(PipelineGuardCorpus, EveryInputKeepsTheGuardsPromise) {
    const auto inputs = test::fuzz_corpus("pipeline_guard");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(guard_holds(test::as_fuzz_input(input))) << name;
}

TEST(PipelineGuardCorpus, CameraPipelinesPassAndAttacksDoNot) {
    const auto inputs = test::fuzz_corpus("pipeline_guard");
    const auto admitted = [&](const char* name) {
        return !camera::validate_custom_pipeline(pipeline_text(test::as_fuzz_input(inputs.at(name))), kFuzzHlsDir);
    };
    for (const auto* name : {"v4l2-udp", "hls", "rtsp-tee-srt"}) EXPECT_TRUE(admitted(name)) << name;
    for (const auto* name : {"uri-copy", "blank-before-equals", "queue2-template", "quoted-option", "hls-escape",
                             "look-alikes", "words"}) {
        EXPECT_FALSE(admitted(name)) << name;
    }
}

}  // namespace
}  // namespace brix::fuzz
