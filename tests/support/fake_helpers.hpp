// Puts stand-ins for helper programs first on PATH for one test. Each records its calls and
// answers with canned output, so the code under test runs unchanged and no real privileged
// program is ever started.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class FakeHelpers {
public:
    explicit FakeHelpers(std::initializer_list<std::string_view> names);

    void set_stdout(std::string_view name, std::string_view text) const;
    void set_stderr(std::string_view name, std::string_view text) const;
    void set_exit(std::string_view name, int status) const;
    // The status of a call that has this argument (a text without '/'), before set_exit's.
    void set_exit_for(std::string_view name, std::string_view argument, int status) const;
    void set_sleep(std::string_view name, double seconds) const;
    // Makes the named helper the given script of tests/support/fakes instead of fake-helper.
    void use_script(std::string_view name, std::string_view script) const;

    // The argument lists of every call so far, oldest first.
    std::vector<std::vector<std::string>> calls(std::string_view name) const;

    const std::filesystem::path& bin_dir() const { return bin_; }

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path state_;
    ScopedEnv env_;
};

}  // namespace brix::test
