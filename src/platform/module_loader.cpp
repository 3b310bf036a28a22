#include "platform/module_loader.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

#include "platform/build_note.hpp"
#include "platform/module_identity.hpp"
#include "text/c_text.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::platform {

std::filesystem::path module_beside_binary(std::string_view file) {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc the load fails later and says which file it looked for.
    return (error ? std::filesystem::path() : binary.parent_path()) / file;
}

namespace {

// The file's build identity against the binary's, read from the file; what it carries is shown
// bounded and printable, whatever a foreign file holds. The reason follows the file's name.
std::expected<void, std::string> check_build_id(const std::filesystem::path& file) {
    const auto note = read_build_note(file);
    if (!note) return std::unexpected(" " + note.error());
    if (!*note)
        return std::unexpected(fmt::format(" carries no build identity; this binary is build {}", binary_build_id()));
    constexpr std::size_t kShownBytes = 64;
    const std::string_view theirs = std::string_view(**note).substr(0, kShownBytes);
    if (theirs == binary_build_id()) return {};
    return std::unexpected(
        fmt::format(" is of build {}; this binary is build {}", text::sanitize_for_log(theirs), binary_build_id()));
}

}  // namespace

std::expected<void*, std::string> ModuleLoader::open_entry() {
    const auto failed = [this](std::string_view reason) {
        return std::unexpected(fmt::format("load {}: {}", module_.string(), reason));
    };
    for (const auto& companion : companions_) {
        if (auto of_this_build = check_build_id(companion); !of_this_build)
            return failed(companion.filename().string() + of_this_build.error());
    }
    if (auto of_this_build = check_build_id(module_); !of_this_build)
        return failed("the module" + of_this_build.error());
    // RTLD_NOW: a symbol the module misses fails here, not in the middle of its first use.
    void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text starts with the file's name, which the error already gives.
        std::string_view reason = text::c_text(::dlerror());
        if (const auto named = module_.string() + ": "; reason.starts_with(named)) reason.remove_prefix(named.size());
        return failed(reason);
    }
    // A refused module is unmapped, so that a fixed file at the same path loads at the next try.
    const auto refused = [&](std::string_view reason) {
        ::dlclose(handle);
        return failed(reason);
    };
    void* entry = ::dlsym(handle, entry_symbol_);
    if (!entry) return refused(fmt::format("no {} in the module", entry_symbol_));
    return entry;
}

}  // namespace brix::platform
