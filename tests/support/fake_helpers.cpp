/*
 * Creates a temporary directory whose bin/ holds links to the fake scripts and whose state/
 * carries all traffic between the test and the fakes. The constructor puts bin/ at the front of
 * PATH and publishes state/ in BRIX_FAKE_STATE. The setters then write one small file per answer,
 * and the readers fetch what a fake left there. Nothing is cached in the object, so an answer can
 * be changed between two calls of a helper.
 */
#include "support/fake_helpers.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace brix::test {

// bin_ and state_ are built from dir_, so dir_ must stay declared before them. A name listed twice
// throws, because the second link already exists.
FakeHelpers::FakeHelpers(std::initializer_list<std::string_view> names) : bin_(dir_ / "bin"), state_(dir_ / "state") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(state_);
    for (auto name : names) {
        std::filesystem::create_symlink(std::filesystem::path(BRIX_FAKES_DIR) / "fake-helper", bin_ / name);
    }
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("BRIX_FAKE_STATE", state_.string());
}

void FakeHelpers::set_stdout(std::string_view name, std::string_view text) const {
    dir_.write("state/" + std::string(name) + ".stdout", text);
}
// The argument becomes the end of the file name: "systemctl" with "stop" writes
// state/systemctl.stdout.stop. A '/' in it would point into a subdirectory instead.
void FakeHelpers::set_stdout_for(std::string_view name, std::string_view argument, std::string_view text) const {
    dir_.write("state/" + std::string(name) + ".stdout." + std::string(argument), text);
}
void FakeHelpers::set_stderr(std::string_view name, std::string_view text) const {
    dir_.write("state/" + std::string(name) + ".stderr", text);
}
void FakeHelpers::set_stderr_for(std::string_view name, std::string_view argument, std::string_view text) const {
    dir_.write("state/" + std::string(name) + ".stderr." + std::string(argument), text);
}
void FakeHelpers::set_exit(std::string_view name, int status) const {
    dir_.write("state/" + std::string(name) + ".exit", std::to_string(status));
}
void FakeHelpers::set_exit_for(std::string_view name, std::string_view argument, int status) const {
    dir_.write("state/" + std::string(name) + ".exit." + std::string(argument), std::to_string(status));
}
// to_string writes six decimals, so 0.5 is stored as "0.500000".
void FakeHelpers::set_sleep(std::string_view name, double seconds) const {
    dir_.write("state/" + std::string(name) + ".sleep", std::to_string(seconds));
}

// The old link goes first because create_symlink throws on an existing name. Removing an absent
// one is no error, so this also adds a helper the constructor was not given.
void FakeHelpers::use_script(std::string_view name, std::string_view script) const {
    std::filesystem::remove(bin_ / name);
    std::filesystem::create_symlink(std::filesystem::path(BRIX_FAKES_DIR) / script, bin_ / name);
}

// The file is empty: its presence is the switch.
void FakeHelpers::record_stdin(std::string_view name) const {
    dir_.write("state/" + std::string(name) + ".record-stdin", "");
}
std::string FakeHelpers::last_stdin(std::string_view name) const {
    return read_file(state_ / (std::string(name) + ".stdin"));
}

void FakeHelpers::add_at(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(std::filesystem::path(BRIX_FAKES_DIR) / "fake-helper", file);
}

void FakeHelpers::dispatch_sudo() const {
    std::filesystem::remove(bin_ / "sudo");
    std::filesystem::create_symlink(std::filesystem::path(BRIX_FAKES_DIR) / "fake-sudo", bin_ / "sudo");
}

// Walks the current PATH as an exec search would, and the first executable candidate settles the
// answer. Paths are compared as text, without following links, so another link to the same fake
// does not count.
bool FakeHelpers::first_on_path(std::string_view name) const {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const auto candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate == bin_ / name;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return false;
}

void FakeHelpers::restrict_path(std::initializer_list<std::string_view> real_programs) {
    const auto real = dir_ / "real";
    std::filesystem::create_directories(real);
    // The first directory that has the program wins, and a name already linked is skipped. A
    // program found nowhere is left out silently.
    const auto link = [&real](std::string_view program) {
        for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            const auto found = std::filesystem::path(dir) / program;
            if (std::filesystem::exists(found) && !std::filesystem::exists(real / program)) {
                std::filesystem::create_symlink(found, real / program);
                return;
            }
        }
    };
    for (auto program : {"basename", "cat", "dirname", "sleep"}) link(program);
    for (auto program : real_programs) link(program);
    // Replaces PATH rather than extending it. bin_ comes first, so a fake hides a real program of
    // the same name.
    env_.set("PATH", bin_.string() + ":" + real.string());
}

std::vector<std::vector<std::string>> read_call_log(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(file);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
        // Only the end marker stores a call, so a last call without one is dropped. Lines "a",
        // "b", "--end--", "--end--" give {a, b} and then an empty list.
        if (line == "--end--") {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return out;
}

std::vector<std::vector<std::string>> FakeHelpers::calls(std::string_view name) const {
    return read_call_log(state_ / (std::string(name) + ".calls"));
}

}  // namespace brix::test
