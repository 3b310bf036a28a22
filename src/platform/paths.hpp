// Where the device's fixed paths live. Production uses them as they are; ZUB_SYSROOT prefixes
// every one of them, so tests and development runs work over a temporary tree. Nothing else
// in the program spells these paths.
#pragma once

#include <filesystem>
#include <string_view>

namespace brix {

class Paths {
public:
    explicit Paths(std::filesystem::path sysroot = {}) : sysroot_(std::move(sysroot)) {}

    // Reads ZUB_SYSROOT (empty or unset: the real root).
    static Paths from_env();

    // An absolute device path placed under the sysroot.
    std::filesystem::path at(std::string_view absolute) const;

    std::filesystem::path etc_zub() const { return at("/etc/zub"); }
    std::filesystem::path var_lib_brix() const { return at("/var/lib/brix"); }
    std::filesystem::path boot() const { return at("/boot"); }
    std::filesystem::path run_zub() const { return at("/run/zub"); }
    std::filesystem::path usr_local_sbin() const { return at("/usr/local/sbin"); }
    std::filesystem::path ota_apply_state() const { return at("/var/lib/zub-ota-apply"); }
    std::filesystem::path proc() const { return at("/proc"); }
    std::filesystem::path sys() const { return at("/sys"); }

    const std::filesystem::path& sysroot() const { return sysroot_; }

private:
    std::filesystem::path sysroot_;
};

}  // namespace brix
