/*
 * Looks up the message for an error number in the standard system category.
 */
#include "error/errno_text.hpp"

#include <system_error>

namespace brix {

std::string errno_text(int error) {
    return std::system_category().message(error);
}

}  // namespace brix
