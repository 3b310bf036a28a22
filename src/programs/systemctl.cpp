/*
 * Questions and changes take separate routes: query, show and is_active share the private run(),
 * which starts systemctl directly, while change() builds a SudoHelper for each call. mode_
 * therefore matters to changes alone.
 */
#include "programs/systemctl.hpp"

namespace brix::programs {

Systemctl::Systemctl(std::chrono::milliseconds limit, SudoHelper::Mode mode) : limit_(limit), mode_(mode) {}

ProgramRun Systemctl::run(std::vector<std::string> arguments) const {
    return run_program("systemctl", std::move(arguments), limit_);
}

ProgramRun Systemctl::query(std::string_view verb, std::string_view unit) const {
    return run({std::string(verb), std::string(unit)});
}

ProgramRun Systemctl::show(std::string_view unit, std::string_view property) const {
    return run({"show", "--property=" + std::string(property), "--value", std::string(unit)});
}

bool Systemctl::is_active(std::string_view unit) const {
    const auto result = run({"is-active", "--quiet", std::string(unit)});
    // A run that failed or timed out also gives false, so callers cannot tell it from an inactive
    // unit.
    return result && result->status.success();
}

ProgramRun Systemctl::change(const Paths& paths, std::vector<std::string> arguments) const {
    return SudoHelper(paths.at("/bin/systemctl"), limit_, mode_).run(std::move(arguments));
}

}  // namespace brix::programs
