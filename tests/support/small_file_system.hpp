// A small file system of the test's own, to run the server out of space: a size-limited tmpfs in
// a mount namespace that only one thread of the test, and the processes it starts, see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace brix::test {

// Runs body on a thread of its own, in a mount namespace of its own, with a tmpfs of `bytes`
// mounted on dir (made when missing); the mount goes with the thread. Returns why it could not
// (no right to a mount namespace here): the caller skips, saying so. Empty when body ran.
std::string on_small_file_system(const std::filesystem::path& dir, std::uint64_t bytes,
                                 const std::function<void()>& body);

// Writes file until its file system has no byte left for it.
void fill_file_system(const std::filesystem::path& file);

// The bytes an unprivileged writer may still use on the file system holding path.
std::uint64_t free_bytes(const std::filesystem::path& path);

}  // namespace brix::test
