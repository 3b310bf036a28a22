/*
 * Tests loading shared modules that must carry the same build identity as the running binary. A
 * ModuleLoader is built from a path, an entry name and optional companion libraries; get() loads
 * the module and returns the pointer its entry supplies, or an error text that starts with the
 * module's path. The tests cover the refusals, the identity notes in the modules the build
 * produces, and repeated calls to a module that loads.
 */
#include "platform/module_loader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/build_note.hpp"
#include "platform/module_identity.hpp"
#include "support/temp_dir.hpp"

namespace brix::platform {
namespace {

namespace fs = std::filesystem;

// Built beside the tests (tests/modules): one of this build, one that claims another and whose
// constructor would end the process, so a test that goes on shows that the loader refused it
// before mapping it.
fs::path test_module() {
    return module_beside_binary("brix-test-module.so");
}
fs::path foreign_module() {
    return module_beside_binary("brix-foreign-module.so");
}

// One way for a load to fail. The module is library when that is set, otherwise m.so in a fresh
// directory, which exists only if content is given. reason is the error text after the "load
// <path>: " prefix.
struct UnloadableModule {
    const char* name;
    std::optional<std::string_view> content;  // nothing: no file at all; ignored for a library
    std::optional<fs::path> library;
    const char* entry;
    std::string reason;
    // Libraries checked along with the module: one of another build is enough to refuse a module
    // that would load by itself.
    std::vector<fs::path> companions = {};
};

TEST(ModuleLoader, AModuleThatCannotServeIsRefusedWithItsPathAndTriedAgain) {
    const std::string ours(binary_build_id());
    // The "another program" row loads the running test binary itself, a valid ELF file that has no
    // identity note.
    const std::vector<UnloadableModule> cases = {
        {"missing", std::nullopt, std::nullopt, "brix_test_entry",
         "the module cannot be opened: No such file or directory"},
        {"not a shared object", "#!/bin/sh\n", std::nullopt, "brix_test_entry", "the module is not an ELF file"},
        {"another program", std::nullopt, fs::read_symlink("/proc/self/exe"), "main",
         "the module carries no build identity; this binary is build " + ours},
        {"another build", std::nullopt, foreign_module(), "brix_test_entry",
         "the module is of build another-build; this binary is build " + ours},
        {"a companion of another build",
         std::nullopt,
         test_module(),
         "brix_test_entry",
         "brix-foreign-module.so is of build another-build; this binary is build " + ours,
         {foreign_module()}},
        {"no entry", std::nullopt, test_module(), "brix_missing_entry", "no brix_missing_entry in the module"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path module = row.library.value_or(dir / "m.so");
        if (row.content) dir.write("m.so", *row.content);
        ModuleLoader loader(module, row.entry, row.companions);

        // The second attempt must give the same full error, so a failed load leaves nothing behind
        // that changes the next one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto entry = loader.get<char>();
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), "load " + module.string() + ": " + row.reason);
        }
    }
}

TEST(ModuleLoader, TheBuildsModulesAndTheirLibraryCarryItsIdentity) {
    for (const char* file : {"brix-preview.so", "brix-dish.so", "brix-ota.so", "libbrix-dish-proto.so"}) {
        SCOPED_TRACE(file);
        const auto note = read_build_note(fs::path(BRIX_SERVER_BINARY).parent_path() / file);
        ASSERT_TRUE(note) << note.error();
        // The result has two layers: an error when the file cannot be read, and an empty optional
        // when it has no note. "none" stands for the latter, so a missing note fails with a
        // readable value.
        EXPECT_EQ(note->value_or("none"), binary_build_id());
    }
    const auto binary = read_build_note(BRIX_SERVER_BINARY);
    ASSERT_TRUE(binary) << binary.error();
    // The server program itself carries no note, and reading it is still a success, not an error.
    EXPECT_FALSE(binary->has_value());
}

TEST(ModuleLoader, AModuleOfThisBuildHasItsEntryCalledOnceAndItsInterfaceKept) {
    ModuleLoader loader(test_module(), "brix_test_entry");
    const auto first = loader.get<char>();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(std::string_view(*first), "test module");
    const auto second = loader.get<char>();
    ASSERT_TRUE(second);
    // Compares the pointers and not the text, so the second call must hand back the very interface
    // the first one got.
    EXPECT_EQ(*second, *first);
}

}  // namespace
}  // namespace brix::platform
