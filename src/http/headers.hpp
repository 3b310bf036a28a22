// Header fields of a request or an answer, in arrival (or setting) order. Names compare without
// regard to ASCII case, as HTTP wants; values are kept byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brix::http {

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // The first value of the field, if present.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string_view value);
    // Adds one more field, keeping any of the same name.
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

// True when the two names are equal without regard to ASCII case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace brix::http
