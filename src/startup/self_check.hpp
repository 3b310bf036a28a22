// `brix-server --self-check`: whether this binary can serve with what lies beside it. It loads
// every module the binary ships, found beside the real binary as the server finds them, and each
// (with the library the dish module brings) must be of this binary's own build, checked before
// it is loaded, and load. Run by the update's apply step on a new release
// before anything is replaced; it reads no setting, opens no database, binds no port, writes nothing.
#pragma once

#include <string>
#include <vector>

namespace brix::startup {

// One line per module that fails ("load {path}: {reason}"); empty when all pass.
std::vector<std::string> self_check_failures();

}  // namespace brix::startup
