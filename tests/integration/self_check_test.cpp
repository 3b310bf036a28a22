// The real binary's self-check, as the update's apply step runs it on a new release: a copy of
// the binary with the modules beside it, an empty environment, nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "db/migration.hpp"
#include "platform/module_identity.hpp"
#include "platform/module_loader.hpp"
#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A release directory: the binary and what the build put beside it.
class SelfCheck : public ::testing::Test {
protected:
    SelfCheck() {
        const fs::path built = fs::path(BRIX_SERVER_BINARY).parent_path();
        for (const char* file :
             {"brix-server", "brix-preview.so", "brix-dish.so", "brix-ota.so", "libbrix-dish-proto.so"})
            fs::copy_file(built / file, release_ / file);
    }

    services::ProcessOutput run() const {
        auto result = services::run_with_timeout(services::Command{(release_ / "brix-server").string(),
                                                                   {"--self-check"},
                                                                   std::vector<std::string>{},
                                                                   services::Command::Stdin::kNull},
                                                 60s);
        EXPECT_TRUE(result) << result.error().message;
        return result.value_or(services::ProcessOutput{});
    }

    test::TempDir release_;
};

TEST_F(SelfCheck, AWholeReleasePassesAndNamesItsSchema) {
    const auto out = run();
    EXPECT_EQ(out.status.code, 0) << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(out.stdout_bytes, fmt::format("schema {}\n", db::migrations().back().version));
}

TEST_F(SelfCheck, EachModuleThatCannotServeIsOneLineAndStatus1) {
    // A module of another build, another library in place of the update module, and no dish
    // module at all.
    fs::copy_file(platform::module_beside_binary("brix-foreign-module.so"), release_ / "brix-preview.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(release_ / "brix-dish.so", release_ / "brix-ota.so", fs::copy_options::overwrite_existing);
    fs::remove(release_ / "brix-dish.so");
    const auto out = run();
    EXPECT_EQ(out.status.code, 1);
    const auto line = [&](const char* module, const std::string& reason) {
        return "self-check: load " + (release_ / module).string() + ": " + reason + "\n";
    };
    EXPECT_EQ(out.stderr_bytes, line("brix-preview.so", "the module is of build another-build; this binary is build " +
                                                            std::string(platform::binary_build_id())) +
                                    line("brix-dish.so", "cannot open shared object file: No such file or directory") +
                                    line("brix-ota.so", "no brix_update_transfer in the module"));
}

}  // namespace
}  // namespace brix
