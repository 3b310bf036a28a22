#include "platform/module_loader.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

#include "text/c_text.hpp"

namespace brix::platform {

std::filesystem::path module_beside_binary(std::string_view file) {
    std::error_code error;
    const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc the load fails later and says which file it looked for.
    return (error ? std::filesystem::path() : binary.parent_path()) / file;
}

std::expected<void*, std::string> ModuleLoader::open_entry() {
    const auto failed = [this](std::string_view reason) {
        return std::unexpected(fmt::format("load {}: {}", module_.string(), reason));
    };
    // RTLD_NOW: a symbol the module misses fails here, not in the middle of its first use.
    void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text starts with the file's name, which the error already gives.
        std::string_view reason = text::c_text(::dlerror());
        if (const auto named = module_.string() + ": "; reason.starts_with(named)) reason.remove_prefix(named.size());
        return failed(reason);
    }
    void* entry = ::dlsym(handle, entry_symbol_);
    if (!entry) return failed(fmt::format("no {} in the module", entry_symbol_));
    return entry;
}

}  // namespace brix::platform
