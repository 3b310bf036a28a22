/*
 * Hashes small files written on the spot and compares the hex text with fixed digests, or with the
 * output of the sha256sum command for a file that needs several reads. A path that cannot be read
 * as a file must give nullopt.
 */
#include "crypto/sha256_file.hpp"

#include <gtest/gtest.h>

#include "process/run_with_timeout.hpp"
#include "support/temp_dir.hpp"

namespace brix::crypto {
namespace {

using namespace std::chrono_literals;

TEST(Sha256File, KnownDigestsAndAFileOfManyChunks) {
    test::TempDir dir;
    EXPECT_EQ(sha256_file_hex(dir.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file_hex(dir.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big;
    // The 26-letter cycle does not divide 65536, so neighbouring chunks differ and using one in
    // place of another would change the digest.
    for (int i = 0; i < 200'000; ++i) big += static_cast<char>('a' + i % 26);
    const auto path = dir.write("big", big);  // three 64 KiB chunks and a rest
    const auto reference = services::run_with_timeout({.program = "sha256sum",
                                                       .args = {path.string()},
                                                       .env = std::nullopt,
                                                       .stdin_mode = services::Command::Stdin::kNull},
                                                      10s);
    ASSERT_TRUE(reference.has_value());
    // sha256sum prints the 64 hex digits first and the file name after them, so the rest is cut
    // off.
    EXPECT_EQ(sha256_file_hex(path), reference->stdout_bytes.substr(0, 64));
    EXPECT_EQ(sha256_file_hex(dir / "missing"), std::nullopt);
    EXPECT_EQ(sha256_file_hex(dir.path()), std::nullopt);  // a directory cannot be read
}

}  // namespace
}  // namespace brix::crypto
