// systemd's control program. Queries run it directly from the search path (any user may ask);
// changes go through sudo by its absolute path, /bin/systemctl below the sysroot like every other
// fixed path, so a local run over a tree without it never reaches the host's systemd. Stateless; any thread (blocking:
// each run is bounded by the limit).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "programs/program_run.hpp"
#include "programs/sudo_helper.hpp"

namespace brix::programs {

class Systemctl {
public:
    explicit Systemctl(std::chrono::milliseconds limit, SudoHelper::Mode mode = SudoHelper::Mode::kNoPrompt);

    // "systemctl {verb} {unit}", standard input empty.
    ProgramRun query(std::string_view verb, std::string_view unit) const;
    // "systemctl show --property={property} --value {unit}": the property's value on stdout.
    ProgramRun show(std::string_view unit, std::string_view property) const;
    // "systemctl is-active --quiet {unit}" ran and exited 0; its output is read and dropped.
    bool is_active(std::string_view unit) const;
    // "sudo [-n] {sysroot}/bin/systemctl {arguments}".
    ProgramRun change(const Paths& paths, std::vector<std::string> arguments) const;

private:
    ProgramRun run(std::vector<std::string> arguments) const;

    std::chrono::milliseconds limit_;
    SudoHelper::Mode mode_;
};

}  // namespace brix::programs
