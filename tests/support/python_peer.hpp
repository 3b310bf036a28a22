// Starting a peer of tests/peers that runs on Debian's python3 (its bindings are Debian
// packages): the script's first argument is a file where it writes its port once it listens.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "process/run_with_timeout.hpp"

namespace brix::test {

struct PythonPeer {
    services::Child child;  // killed and reaped with the peer
    std::string port;       // empty when it never wrote one
};

// Runs tests/peers/{script} with the port file and the further arguments, and waits up to 30 s
// for the port, failing the test when it does not come.
PythonPeer start_python_peer(std::string_view script, const std::filesystem::path& port_file,
                             std::vector<std::string> more_args);

}  // namespace brix::test
