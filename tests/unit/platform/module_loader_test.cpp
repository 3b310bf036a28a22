#include "platform/module_loader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

struct UnloadableModule {
    const char* name;
    std::optional<std::string_view> content;  // nothing: no file at all; ignored for a library
    bool system_library;
    std::string_view reason;
};

TEST(ModuleLoader, AModuleThatCannotServeIsRefusedWithItsPathAndTriedAgain) {
    const std::vector<UnloadableModule> cases = {
        {"missing", std::nullopt, false, "cannot open shared object file"},
        {"not a shared object", "#!/bin/sh\n", false, "file too short"},
        {"no entry", std::nullopt, true, "no brix_test_entry in the module"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::filesystem::path module = row.system_library ? std::filesystem::path("libz.so.1") : dir / "m.so";
        if (row.content) dir.write("m.so", *row.content);
        ModuleLoader loader(module, "brix_test_entry");

        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto entry = loader.get<char>();
            ASSERT_FALSE(entry);
            EXPECT_TRUE(entry.error().starts_with("load " + module.string() + ": ")) << entry.error();
            EXPECT_NE(entry.error().find(row.reason), std::string::npos) << entry.error();
        }
    }
}

// zlib's zlibVersion has the shape of an entry function: no arguments, a pointer back.
TEST(ModuleLoader, TheEntryIsCalledOnceAndItsInterfaceKept) {
    ModuleLoader loader("libz.so.1", "zlibVersion");
    const auto first = loader.get<char>();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::string_view(*first).starts_with("1.")) << *first;
    const auto second = loader.get<char>();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

}  // namespace
}  // namespace brix::platform
