#include "programs/df.hpp"

#include "process/exit_text.hpp"

namespace brix::programs {
namespace {

constexpr const char* kDf = "df";

}  // namespace

ProgramRun Df::run(std::vector<std::string> arguments) const {
    return run_program(kDf, std::move(arguments), limit_);
}

ProgramRun Df::size_and_avail_bytes(const std::filesystem::path& path) const {
    return run({"-B1", "--output=size,avail", path.string()});
}

ProgramRun Df::avail_bytes(const std::filesystem::path& path) const {
    return run({"-B1", "--output=avail", path.string()});
}

ProgramRun Df::avail_mib(const std::filesystem::path& path) const {
    return run({"--output=avail", "-BM", path.string()});
}

std::string Df::timed_out_text() const {
    return services::timed_out_text(kDf, std::chrono::duration_cast<std::chrono::seconds>(limit_));
}

}  // namespace brix::programs
