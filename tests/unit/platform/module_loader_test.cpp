#include "platform/module_loader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/module_identity.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

namespace fs = std::filesystem;

// Built beside the tests (tests/modules): one of this build, one that claims another.
fs::path test_module() {
    return module_beside_binary("brix-test-module.so");
}
fs::path foreign_module() {
    return module_beside_binary("brix-foreign-module.so");
}

struct UnloadableModule {
    const char* name;
    std::optional<std::string_view> content;  // nothing: no file at all; ignored for a library
    std::optional<fs::path> library;
    const char* entry;
    std::string reason;
};

TEST(ModuleLoader, AModuleThatCannotServeIsRefusedWithItsPathAndTriedAgain) {
    const std::string ours(binary_build_id());
    const std::vector<UnloadableModule> cases = {
        {"missing", std::nullopt, std::nullopt, "brix_test_entry", "cannot open shared object file"},
        {"not a shared object", "#!/bin/sh\n", std::nullopt, "brix_test_entry", "file too short"},
        {"another library", std::nullopt, fs::path("libz.so.1"), "zlibVersion",
         "the module carries no build identity; this binary is build " + ours},
        {"another build", std::nullopt, foreign_module(), "brix_test_entry",
         "the module is of build another-build; this binary is build " + ours},
        {"no entry", std::nullopt, test_module(), "brix_missing_entry", "no brix_missing_entry in the module"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path module = row.library.value_or(dir / "m.so");
        if (row.content) dir.write("m.so", *row.content);
        ModuleLoader loader(module, row.entry);

        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto entry = loader.get<char>();
            ASSERT_FALSE(entry);
            EXPECT_TRUE(entry.error().starts_with("load " + module.string() + ": ")) << entry.error();
            EXPECT_NE(entry.error().find(row.reason), std::string::npos) << entry.error();
        }
    }
}

TEST(ModuleLoader, AModuleOfThisBuildHasItsEntryCalledOnceAndItsInterfaceKept) {
    ModuleLoader loader(test_module(), "brix_test_entry");
    const auto first = loader.get<char>();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(std::string_view(*first), "test module");
    const auto second = loader.get<char>();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

}  // namespace
}  // namespace brix::platform
