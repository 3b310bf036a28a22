/*
 * Checks the one-line records left behind when a thread or the whole process fails.
 * format_panic_record builds the line, and install_panic_hook names the file to which later
 * failures are written. Each test of the hook installs it with a file in its own temporary
 * directory, then causes a failure and reads that file back.
 */
#include "panic/fatal_error.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <regex>
#include <stdexcept>
#include <string>

#include "panic/panic_record.hpp"
#include "platform/named_thread.hpp"
#include "support/temp_dir.hpp"

namespace brix::panic {
namespace {

using namespace std::chrono;

// The fraction of a second is optional and has 3, 6 or 9 digits. The message part excludes line
// breaks and regex_match must cover the whole text, so two records in one string do not match.
const std::regex kRecordLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00 \S+:\d+ [^\n]*\n)");

TEST(PanicRecord, LineFormat) {
    const auto time = sys_days{year{2026} / 3 / 1} + 12h + 5s + 250ms;
    const auto where = std::source_location::current();
    // Each line-break character becomes one space: "\r\n" at the end turns into two, and only the
    // record's own newline remains.
    EXPECT_EQ(format_panic_record(time, where, "two\nlines\r\n"), "2026-03-01T12:00:05.250+00:00 " +
                                                                      std::string(where.file_name()) + ":" +
                                                                      std::to_string(where.line()) + " two lines  \n");
}

TEST(FatalErrorHook, BackgroundThreadFailureLeavesOneRecordEach) {
    test::TempDir dir;
    install_panic_hook(dir / "last_panic.log");

    // The unary plus turns each lambda into a plain function pointer, giving both the one type
    // that the list needs. The second throws an int, which has no text to record.
    for (auto body : {+[] { throw std::runtime_error("sensor gone"); }, +[] { throw 42; }}) {
        auto thread = spawn_named_thread("worker", body);
        ASSERT_TRUE(thread);
        thread->join();
    }

    // The process, this test, goes on; each failure left exactly one line.
    const auto content = test::read_file(dir / "last_panic.log");
    const auto split = content.find('\n') + 1;
    const auto first = content.substr(0, split);
    const auto second = content.substr(split);
    EXPECT_TRUE(std::regex_match(first, kRecordLine)) << content;
    EXPECT_TRUE(first.ends_with(" sensor gone\n")) << content;
    EXPECT_TRUE(std::regex_match(second, kRecordLine)) << content;
    EXPECT_TRUE(second.ends_with(" <non-string panic payload>\n")) << content;
}

TEST(FatalErrorHook, RecordFileStartsAfreshPast64KiB) {
    test::TempDir dir;
    const auto file = dir / "last_panic.log";
    install_panic_hook(file);
    // The limit is exact: a file of 65536 bytes is kept and appended to, so the record starts at
    // that offset; with 65537 the old content is dropped and the record starts at 0.
    for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
        const std::string old(size, 'x');
        dir.write("last_panic.log", old);
        report_thread_failure("worker", "again");
        const auto content = test::read_file(file);
        const auto record = content.substr(size == 65536 ? size : 0);
        EXPECT_TRUE(std::regex_match(record, kRecordLine)) << size;
        if (size == 65536) {
            EXPECT_TRUE(content.starts_with(old));
        }
    }
}

TEST(FatalErrorHookDeathTest, TerminateRecordsTheActiveException) {
    test::TempDir dir;
    const auto file = dir / "last_panic.log";
    // The statement runs in a child process, which installs the hook and dies there. The file it
    // wrote remains for the parent to read. Calling terminate inside the catch block keeps the
    // exception active, so its text can be found.
    EXPECT_DEATH(
        {
            install_panic_hook(file);
            try {
                throw std::logic_error("invariant broken");
            } catch (...) {
                std::terminate();
            }
        },
        "invariant broken");
    const auto content = test::read_file(file);
    EXPECT_TRUE(std::regex_match(content, kRecordLine)) << content;
    EXPECT_TRUE(content.ends_with(" invariant broken\n")) << content;
}

}  // namespace
}  // namespace brix::panic
