/*
 * Walks the task directory, whose entries are named by thread id, and reads each thread's comm
 * file, leaving out the caller's.
 */
#include "platform/process_threads.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/text_file.hpp"

namespace brix::platform {

std::vector<std::string> other_thread_names() {
    const auto self = std::to_string(::gettid());
    std::vector<std::string> names;
    std::error_code ec;
    // If the directory cannot be opened, ec takes the error and the loop runs zero times.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (task.path().filename() == self) continue;
        // A thread that ends meanwhile leaves no name to read.
        auto name = read_text_file(task.path() / "comm");
        if (!name) continue;
        if (!name->empty() && name->back() == '\n') name->pop_back();
        names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace brix::platform
