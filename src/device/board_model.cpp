/*
 * Strips NULs from both ends of the device tree text and then white space, working on a view into
 * the content and copying only the result.
 */
#include "device/board_model.hpp"

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::device {

std::string board_model(const Paths& paths) {
    const auto content = read_text_file(paths.at("/sys/firmware/devicetree/base/model"));
    if (!content) return {};
    std::string_view model = *content;
    while (!model.empty() && model.front() == '\0') model.remove_prefix(1);
    while (!model.empty() && model.back() == '\0') model.remove_suffix(1);
    return std::string(text::trim(model));
}

}  // namespace brix::device
