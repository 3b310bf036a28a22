// The session secret: signs session tokens and stream tokens. Read-only after start-up and
// shared by every worker; it never reaches a log.
#pragma once

#include <string>
#include <string_view>

namespace brix {

class JwtSecret {
public:
    explicit JwtSecret(std::string bytes) : bytes_(std::move(bytes)) {}

    std::string_view bytes() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace brix
