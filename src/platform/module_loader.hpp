// Features whose libraries are large and seldom needed (the WebRTC preview, the dish client, the
// update transfer) live in modules beside the binary, loaded with dlopen on first use, so a
// server that never uses one never maps what it brings. A module exports one function with C
// linkage that hands out the feature's interface, and carries the identity of its build, which
// must be the binary's own (module_identity.hpp); it calls back into the binary for the rest. The
// identity is read from the file before dlopen, so no code of a refused module runs, not even a
// constructor; the libraries of the build that a module loads (its companions) are checked alike
// first. The handle of a module in use is never closed: its code and its libraries' state stay
// mapped once used. Threads: any; mutex_ guards interface_ and is held across the load only.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brix::platform {

// The file in the directory of the running binary (/proc/self/exe), where the build and the
// installation put the modules.
std::filesystem::path module_beside_binary(std::string_view file);

class ModuleLoader {
public:
    ModuleLoader(std::filesystem::path module, const char* entry_symbol,
                 std::vector<std::filesystem::path> companions = {})
        : module_(std::move(module)), entry_symbol_(entry_symbol), companions_(std::move(companions)) {}

    // The interface the module's entry function (`const Interface* entry()`) hands out. A failed
    // load is tried again at the next call. Error: "load {path}: {reason}"; a module of another
    // build: "load {path}: the module is of build {its}; this binary is build {ours}", a
    // companion's "load {path}: {companion's file name} is of build {its}; ...".
    template <class Interface>
    std::expected<const Interface*, std::string> get() {
        std::lock_guard lock(mutex_);
        if (!interface_) {
            auto entry = open_entry();
            if (!entry) return std::unexpected(std::move(entry.error()));
            interface_ = reinterpret_cast<const Interface* (*)()>(*entry)();
        }
        return static_cast<const Interface*>(interface_);
    }

    const std::filesystem::path& module() const { return module_; }

private:
    std::expected<void*, std::string> open_entry();

    const std::filesystem::path module_;
    const char* const entry_symbol_;
    const std::vector<std::filesystem::path> companions_;
    std::mutex mutex_;
    const void* interface_ = nullptr;
};

}  // namespace brix::platform
