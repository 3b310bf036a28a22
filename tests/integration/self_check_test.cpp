// The real binary's self-check, as the update's apply step runs it on a new release: a copy of
// the binary with the modules beside it, an empty environment, nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
    // A module of another build (whose constructor would end the run), a module of this build
    // without the entry in place of the update module, and the dish's protocol library of
    // another build.
    const auto foreign = platform::module_beside_binary("brix-foreign-module.so");
    fs::copy_file(foreign, release_ / "brix-preview.so", fs::copy_options::overwrite_existing);
    fs::copy_file(foreign, release_ / "libbrix-dish-proto.so", fs::copy_options::overwrite_existing);
    fs::copy_file(platform::module_beside_binary("brix-test-module.so"), release_ / "brix-ota.so",
                  fs::copy_options::overwrite_existing);
    const auto out = run();
    EXPECT_EQ(out.status.code, 1);
    const std::string ours(platform::binary_build_id());
    const auto line = [&](const char* module, const std::string& reason) {
        return "self-check: load " + (release_ / module).string() + ": " + reason + "\n";
    };
    EXPECT_EQ(
        out.stderr_bytes,
        line("brix-preview.so", "the module is of build another-build; this binary is build " + ours) +
            line("brix-dish.so", "libbrix-dish-proto.so is of build another-build; this binary is build " + ours) +
            line("brix-ota.so", "no brix_update_transfer in the module"));
}

// What `readelf -d` says of a file: the libraries it names and its search path.
struct DynamicSection {
    std::vector<std::string> needed;
    std::vector<std::string> search_paths;
};

DynamicSection dynamic_section(const fs::path& file) {
    const auto out = services::run_with_timeout(
        services::Command{"readelf", {"-d", file.string()}, std::nullopt, services::Command::Stdin::kNull}, 30s);
    EXPECT_TRUE(out && out->status.success()) << file;
    DynamicSection section;
    std::istringstream lines(out ? out->stdout_bytes : "");
    for (std::string text; std::getline(lines, text);) {
        const auto open = text.find('[');
        const auto value = open == std::string::npos ? "" : text.substr(open + 1, text.rfind(']') - open - 1);
        if (text.find("(NEEDED)") != std::string::npos) section.needed.push_back(value);
        if (text.find("(RUNPATH)") != std::string::npos || text.find("(RPATH)") != std::string::npos)
            section.search_paths.push_back(value);
    }
    return section;
}

TEST(BuildTree, TheBinaryAndItsModulesLoadNothingFromTheWorkingDirectory) {
    // Every library they name planted in the working directory as the foreign module, whose
    // constructor ends the process that loads it.
    const fs::path built = fs::path(BRIX_SERVER_BINARY).parent_path();
    test::TempDir planted;
    for (const char* file :
         {"brix-server", "brix-preview.so", "brix-dish.so", "brix-ota.so", "libbrix-dish-proto.so"}) {
        SCOPED_TRACE(file);
        const auto section = dynamic_section(built / file);
        for (const auto& path : section.search_paths) EXPECT_EQ(path, "$ORIGIN");
        for (const auto& library : section.needed)
            fs::copy_file(platform::module_beside_binary("brix-foreign-module.so"), planted / library,
                          fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(fs::exists(planted / "libnice.so.10"));
    const auto out = services::run_with_timeout(
        services::Command{"env",
                          {"-C", planted.path().string(), BRIX_SERVER_BINARY, "--self-check"},
                          std::vector<std::string>{"PATH=/usr/bin:/bin"},
                          services::Command::Stdin::kNull},
        60s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.code, 0) << out->stderr_bytes;
    EXPECT_EQ(out->stderr_bytes, "");
}

}  // namespace
}  // namespace brix
