// Compiled into every module and into the dish's protocol library (CMake's brix_module and
// brix_dish_proto), never into the binary: the identity of the build the file came from, as the
// ELF note the loader reads from the file before it maps it (build_note.hpp).
#include <cstdint>
#include <string_view>

#include "build_id.hpp"
#include "platform/build_note.hpp"

namespace {

// One note as the ELF format lays it out: three sizes, then the name and the text, each padded
// to four bytes.
struct BuildNote {
    std::uint32_t name_size = sizeof brix::platform::kBuildNoteName;
    std::uint32_t text_size = sizeof BRIX_BUILD_ID;
    std::uint32_t type = brix::platform::kBuildNoteType;
    char name[8] = "brix";
    char text[sizeof BRIX_BUILD_ID] = BRIX_BUILD_ID;
};
static_assert(std::string_view(BuildNote{}.name) == brix::platform::kBuildNoteName);

// The assembler gives a section whose name starts with .note the note type, and the linker puts
// it in a PT_NOTE segment, which it keeps.
[[gnu::section(".note.brix.build"), gnu::used, gnu::aligned(4)]] const BuildNote kBuildNote{};

}  // namespace
