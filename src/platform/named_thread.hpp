// Starting the program's threads. Each carries its name (the kernel keeps the first 15 bytes)
// and no exception escapes its body: one that would is a fatal error of that thread, which
// either ends only that thread or, for a thread the server cannot do without, the process.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace brix {

enum class ThreadFailure {
    kEndsThread,   // recorded and reported; the process goes on without the thread
    kEndsProcess,  // recorded and reported, then the process ends with status 101
};

// Names the calling thread and runs body, turning an exception that escapes it into the failure
// given. The common start of every thread the program starts.
void run_as_named_thread(const std::string& name, ThreadFailure failure, const std::function<void()>& body);

// A started thread to be detached or joined by the caller, or the operating system's reason it
// could not be started.
std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body,
                                                           ThreadFailure failure = ThreadFailure::kEndsThread);

}  // namespace brix
