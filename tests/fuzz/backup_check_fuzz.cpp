// libFuzzer target: seed backups altered page by page through the restore's check of a staged
// copy, and the restore of every copy it accepts. A crash, leak, undefined behaviour, an empty
// refusal or an accepted copy the restore then fails on is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/backup_check_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const brix::fuzz::BackupCheckHarness harness;
    if (!harness.check({data, size})) std::abort();
    return 0;
}
