#include "platform/text_file.hpp"

#include <fstream>
#include <sstream>

#include "text/utf8.hpp"

namespace brix {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad() || !text::is_valid_utf8(content.view())) return std::nullopt;
    return std::move(content).str();
}

}  // namespace brix
