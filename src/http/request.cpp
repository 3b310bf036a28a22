#include "http/request.hpp"

namespace brix::http {

std::optional<std::string_view> Request::path_param(std::string_view name) const {
    for (const auto& [key, value] : path_params)
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace brix::http
