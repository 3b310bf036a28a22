// Starting the program's long-lived background threads. Each carries its name (the kernel keeps
// the first 15 bytes) and no exception escapes its body: one that would is reported as a fatal
// error of that thread, which ends, while the process goes on.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace brix {

// The started thread, or the operating system's reason it could not be started.
std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body);

}  // namespace brix
