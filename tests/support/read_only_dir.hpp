// Makes a directory refuse new files for one test, also for root (who ignores permission bits):
// the immutable attribute where the file system has it, mode 0555 otherwise. Put back on
// destruction so the directory can be cleaned up.
#pragma once

#include <filesystem>

namespace brix::test {

class ReadOnlyDir {
public:
    explicit ReadOnlyDir(std::filesystem::path dir);
    ~ReadOnlyDir();
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

    // Whether creating a file in the directory now fails.
    bool refuses_files() const;

private:
    std::filesystem::path dir_;
    bool immutable_ = false;
};

}  // namespace brix::test
