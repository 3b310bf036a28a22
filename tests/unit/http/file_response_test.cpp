#include "http/file_response.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/temp_dir.hpp"

namespace brix::http {
namespace {

// What may be opened is decided before anything is: a file of the list by identity, whatever
// name leads to it, and a regular file of two names; a directory is told, not opened.
TEST(OpenFile, OpensOnlyRegularFilesOfOneNameThatAreNotListed) {
    const test::TempDir dir;
    dir.write("root/page.html", "page");
    dir.write("root/data.db", "data");
    std::filesystem::create_directory(dir / "root/sub");
    std::filesystem::create_symlink("data.db", dir / "root/alias.db");
    std::filesystem::create_hard_link(dir / "root/page.html", dir / "root/second.html");
    const std::vector<std::filesystem::path> listed{dir / "root/data.db", dir / "root/missing.db-wal"};

    EXPECT_FALSE(open_file(dir / "root", "data.db", listed));
    EXPECT_FALSE(open_file(dir / "root", "alias.db", listed));
    EXPECT_FALSE(open_file(dir / "root", "page.html", listed)) << "a file of two names";
    std::filesystem::remove(dir / "root/second.html");
    const auto page = open_file(dir / "root", "page.html", listed);
    ASSERT_TRUE(page);
    EXPECT_TRUE(S_ISREG(page->info.st_mode));
    char first = 0;
    EXPECT_EQ(::read(page->descriptor->get(), &first, 1), 1);
    EXPECT_EQ(first, 'p');
    const auto sub = open_file(dir / "root", "sub", listed);
    ASSERT_TRUE(sub);
    EXPECT_TRUE(S_ISDIR(sub->info.st_mode));
    EXPECT_TRUE(open_file(dir / "root", "data.db"));
}

}  // namespace
}  // namespace brix::http
