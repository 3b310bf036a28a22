// Puts stand-ins for helper programs first on PATH for one test. Each records its calls and
// answers with canned output, so the code under test runs unchanged and no real privileged
// program is ever started.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

// The argument lists a fake recorded in its call log (one argument a line, each call ended by a
// "--end--" line), oldest first; none when there is no log.
std::vector<std::vector<std::string>> read_call_log(const std::filesystem::path& file);

class FakeHelpers {
public:
    explicit FakeHelpers(std::initializer_list<std::string_view> names);

    void set_stdout(std::string_view name, std::string_view text) const;
    // The output of a call that has this argument (a text without '/'), before set_stdout's.
    void set_stdout_for(std::string_view name, std::string_view argument, std::string_view text) const;
    void set_stderr(std::string_view name, std::string_view text) const;
    // The standard error of a call that has this argument (a text without '/'), before set_stderr's.
    void set_stderr_for(std::string_view name, std::string_view argument, std::string_view text) const;
    void set_exit(std::string_view name, int status) const;
    // The status of a call that has this argument (a text without '/'), before set_exit's.
    void set_exit_for(std::string_view name, std::string_view argument, int status) const;
    void set_sleep(std::string_view name, double seconds) const;
    // Makes the named helper the given script of tests/support/fakes instead of fake-helper.
    void use_script(std::string_view name, std::string_view script) const;
    // Makes the helper read its standard input to the end and keep the bytes of its last call.
    // Without it a fake never reads its input: it answers and exits with the input unread.
    void record_stdin(std::string_view name) const;
    // The standard input of the helper's last call, after record_stdin.
    std::string last_stdin(std::string_view name) const;

    // Puts a fake at a path of its own (a helper in a test's device tree); it records and answers
    // under its file name like the others.
    void add_at(const std::filesystem::path& file) const;
    // Makes the fake "sudo" (which must be one of the names) run the program it is given, as
    // fakes/fake-sudo describes, in place of answering itself.
    void dispatch_sudo() const;

    // Leaves on PATH only the fakes and these real programs (and what the fakes themselves run),
    // so any other program cannot be found.
    void restrict_path(std::initializer_list<std::string_view> real_programs);

    // The argument lists of every call so far, oldest first.
    std::vector<std::vector<std::string>> calls(std::string_view name) const;

    const std::filesystem::path& bin_dir() const { return bin_; }
    // Whether a search of PATH finds this fake before any other program of the name: a test
    // that reaches a reboot or restart checks it first.
    bool first_on_path(std::string_view name) const;

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path state_;
    ScopedEnv env_;
};

}  // namespace brix::test
