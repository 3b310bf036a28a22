// A search path for the report tests that holds only the fakes and the few real tools they rely
// on (sh, tail and what the fake helper itself runs), so a program the test leaves out is
// missing for certain, whatever the machine has installed.
#pragma once

#include <filesystem>
#include <string>

#include "support/fake_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

class ReportTools {
public:
    explicit ReportTools(const FakeHelpers& fakes) {
        for (const char* tool : {"sh", "tail", "basename", "cat", "sleep"}) {
            for (const char* dir : {"/usr/bin/", "/bin/"}) {
                const std::filesystem::path real = std::string(dir) + tool;
                if (std::filesystem::exists(real)) {
                    std::filesystem::create_symlink(real, tools_ / tool);
                    break;
                }
            }
        }
        env_.set("PATH", fakes.bin_dir().string() + ":" + tools_.path().string());
    }

    // Makes `name` a script of the test's own, first on the search path.
    void add_script(const std::string& name, const std::string& body) const {
        const auto file = tools_.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

private:
    TempDir tools_;
    ScopedEnv env_;
};

}  // namespace brix::test
