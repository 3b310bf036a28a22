// libFuzzer target: arbitrary bytes as a downloaded update bundle, unpacked into a scratch
// staging directory below $TMPDIR. A crash, leak, undefined behaviour, an empty refusal or
// anything written outside staging (or inside it that is not a plain file or directory) is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/bundle_input.hpp"
#include "services/ota/unpack_bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const brix::fuzz::BundleScratch scratch(std::filesystem::temp_directory_path() /
                                                   ("brix-bundle-fuzz-" + std::to_string(::getpid())));
    const auto unpack = [](const auto& bundle, const auto& staging) {
        const auto unpacked = brix::ota::unpack_bundle(bundle, staging, brix::fuzz::kMaxUnpackedBytes);
        return unpacked ? std::expected<void, std::string>() : std::unexpected(unpacked.error().text);
    };
    if (!scratch.unpack({data, size}, unpack)) std::abort();
    return 0;
}
