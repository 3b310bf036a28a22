// Real SSH public keys for tests, made and fingerprinted by ssh-keygen itself.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace brix::test {

struct SshTestKey {
    std::string line;         // "ssh-ed25519 AAAA... comment", without a line feed
    std::string fingerprint;  // "SHA256:..." as ssh-keygen -l prints it
};

// A new Ed25519 key under the directory; the comment may hold blanks or be empty.
SshTestKey make_ssh_key(const TempDir& dir, std::string_view comment);

}  // namespace brix::test
