/*
 * Reads a process's state and start time from /proc, and compares a fresh reading with an earlier
 * stamp to tell whether the pid still belongs to the same process.
 */
#include "support/process_stamp.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace brix::test {

std::optional<ProcessStamp> running_process(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The command name, in parentheses, may hold spaces: the fields are counted after its end.
    const auto name_end = stat.rfind(')');
    // A file that cannot be opened reads as empty text, which ends here.
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    fields >> state;  // field 3
    std::string field;
    // Skips fields 4 to 21, so the next read is field 22.
    for (int number = 4; number < 22; ++number) fields >> field;
    std::uint64_t start = 0;
    // A zombie keeps its stat entry until it is reaped, so finding the file is not enough.
    if (!(fields >> start) || state == "Z" || state == "X") return std::nullopt;
    return ProcessStamp{pid, start};
}

bool still_running(const ProcessStamp& stamp) {
    const auto now = running_process(stamp.pid);
    return now && now->start_ticks == stamp.start_ticks;
}

}  // namespace brix::test
