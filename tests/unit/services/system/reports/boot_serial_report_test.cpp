/*
 * Checks the report on serial port setup at boot, from its parts up to the whole.
 * config_txt_report and cmdline_txt_report are run on single temporary files, boot_serial_report
 * on a tree with fake systemctl answers, and systemctl_query on the ways a query can fail. The
 * results are mostly compared as serialized JSON, so key order and the form of absent values are
 * pinned too.
 */
#include "services/system/reports/boot_serial_report.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "support/fake_helpers.hpp"
#include "support/report_tools.hpp"
#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Line numbers count every line from 1, including those left out. Skipped here are comments, the
// audio setting, the display overlay and the [pi3] and [board-type=0x14] headers. Keywords match
// in any case, but the text keeps its own spelling and loses outer blanks and the carriage return.
// The last line counts even without a line feed.
TEST(ConfigTxtReport, ReportsUartBluetoothAndBoardSectionLinesAsWritten) {
    test::TempDir dir;
    const auto file = dir.write("config.txt",
                                "# Zub boot configuration\n"  // 1
                                "[pi4]\n"                     // 2
                                "Enable_UART=1\n"             // 3
                                "dtoverlay=disable-bt\n"      // 4
                                "dtparam=audio=on\n"          // 5
                                "#enable_uart=1\n"            // 6
                                "\n"                          // 7
                                "[pi3]\n"                     // 8
                                "dtoverlay=vc4-kms-v3d\n"     // 9
                                "[all]\r\n"                   // 10
                                "  dtparam=uart0=on  \r\n"    // 11
                                "DTOverlay=miniuart-bt\n"     // 12
                                "[CM4]\n"                     // 13
                                "[board-type=0x14]\n"         // 14
                                "dtoverlay=bluetooth-off");   // 15, no line feed
    EXPECT_EQ(boost::json::serialize(config_txt_report("/boot/firmware/config.txt", file)),
              R"({"exists":true,"path":"/boot/firmware/config.txt","relevant_lines":[)"
              R"({"line":2,"text":"[pi4]"},{"line":3,"text":"Enable_UART=1"},)"
              R"({"line":4,"text":"dtoverlay=disable-bt"},{"line":10,"text":"[all]"},)"
              R"({"line":11,"text":"dtparam=uart0=on"},{"line":12,"text":"DTOverlay=miniuart-bt"},)"
              R"({"line":13,"text":"[CM4]"},{"line":15,"text":"dtoverlay=bluetooth-off"}]})");
}

TEST(ConfigTxtReport, StopsAtTheFortiethRelevantLine) {
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 50; ++i) text += "# uart " + std::to_string(i) + "\nenable_uart=1\n";
    const auto report = config_txt_report("/boot/config.txt", dir.write("config.txt", text));
    const auto& lines = report.at("relevant_lines").as_array();
    ASSERT_EQ(lines.size(), kMaxRelevantLines);
    EXPECT_EQ(lines.front().at("line"), 2);
    EXPECT_EQ(lines.back().at("line"), 80);
}

TEST(BootFileReports, MissingFilesAreReportedAsSuch) {
    test::TempDir dir;
    // The first argument is only the path shown in the report; the second is the file that is
    // read. That lets a report name /boot while reading from a temporary directory.
    EXPECT_EQ(boost::json::serialize(config_txt_report("/boot/config.txt", dir / "config.txt")),
              R"({"exists":false,"path":"/boot/config.txt","relevant_lines":[]})");
    EXPECT_EQ(boost::json::serialize(cmdline_txt_report("/boot/cmdline.txt", dir / "cmdline.txt")),
              R"({"exists":false,"path":"/boot/cmdline.txt","text":""})");
    EXPECT_EQ(boost::json::serialize(
                  cmdline_txt_report("/boot/cmdline.txt", dir.write("cmdline.txt", "console=tty1 quiet\n\n"))),
              R"({"exists":true,"path":"/boot/cmdline.txt","text":"console=tty1 quiet"})");
}

TEST(BootSerialReport, BothLocationsTheAliasesAndTenUnitQueriesInOrder) {
    test::FakeHelpers fakes({"systemctl"});
    test::ReportTools tools(fakes);
    fakes.set_stdout_for("systemctl", "is-active", "active\n");
    // With no output to show, the exit status becomes the answer, "exit 4" in the services below.
    fakes.set_exit_for("systemctl", "is-enabled", 4);  // nothing printed
    test::TempDir root;
    root.write("boot/firmware/config.txt", "enable_uart=1\n");
    root.write("boot/firmware/cmdline.txt", " console=serial0,115200\n");
    root.write("proc/cmdline", "coherent_pool=1M console=ttyAMA0\n");
    const auto report = boot_serial_report(Paths(root.path()));

    std::vector<std::string> keys;
    // Collects the keys in stored order, so the comparison pins their sequence as well as their
    // names.
    for (const auto& member : report) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"boot_config", "cmdline", "holybro_cm4_note", "proc_cmdline",
                                              "serial_aliases", "services"}));
    // Both possible locations are listed, and the one without a file stays in the array with
    // exists set to false.
    EXPECT_EQ(
        boost::json::serialize(report.at("boot_config")),
        R"([{"exists":true,"path":"/boot/firmware/config.txt","relevant_lines":[{"line":1,"text":"enable_uart=1"}]},)"
        R"({"exists":false,"path":"/boot/config.txt","relevant_lines":[]}])");
    EXPECT_EQ(boost::json::serialize(report.at("cmdline")),
              R"([{"exists":true,"path":"/boot/firmware/cmdline.txt","text":"console=serial0,115200"},)"
              R"({"exists":false,"path":"/boot/cmdline.txt","text":""}])");
    EXPECT_EQ(report.at("proc_cmdline"), "coherent_pool=1M console=ttyAMA0");
    // The tree holds no device entries, yet all five aliases are reported.
    EXPECT_EQ(report.at("serial_aliases").as_array().size(), 5u);
    EXPECT_EQ(report.at("holybro_cm4_note"),
              "For normal ZubOS operation keep the RPI/EMMC USB switch in EMMC; use RPI only for rpiboot/eMMC "
              "flashing.");

    const std::vector<std::string> units{"hciuart.service", "serial-getty@serial0.service",
                                         "serial-getty@ttyS0.service", "serial-getty@ttyAMA0.service",
                                         "serial-getty@ttyS4.service"};
    // Two queries per unit, is-active before is-enabled, with a unit finished before the next
    // begins: 5 * 2 = 10 calls in this exact order.
    Calls expected;
    for (const auto& unit : units) {
        expected.push_back({"is-active", unit});
        expected.push_back({"is-enabled", unit});
    }
    EXPECT_EQ(fakes.calls("systemctl"), expected);
    const auto& services = report.at("services").as_array();
    // Guards the loop below, which indexes services by the length of units.
    ASSERT_EQ(services.size(), units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(boost::json::serialize(services[i]),
                  R"({"active":"active","enabled":"exit 4","unit":")" + units[i] + R"("})");
    }
}

TEST(SystemctlQuery, ErrorTextSignalAndAMissingProgram) {
    // systemctl is not among the fakes here, so the first query cannot start it. The error then
    // takes the place of the answer instead of being thrown.
    test::FakeHelpers fakes({"uname"});
    test::ReportTools tools(fakes);
    EXPECT_TRUE(systemctl_query("is-active", "hciuart.service")
                    .starts_with("<spawn failed: No such file or directory (os error 2)"));

    // The script prints nothing to standard output, so the text from standard error is returned,
    // without its line feed and in preference to the exit status.
    tools.add_script("systemctl", "echo 'Failed to connect to bus: No medium found' >&2; exit 1");
    EXPECT_EQ(systemctl_query("is-active", "hciuart.service"), "Failed to connect to bus: No medium found");

    // $$ is the shell's own process id, so the script kills itself. A process ended by a signal
    // has no exit code, and the query reports -1 for it.
    tools.add_script("systemctl", "kill -9 $$");
    EXPECT_EQ(systemctl_query("is-enabled", "hciuart.service"), "exit -1");
}

}  // namespace
}  // namespace brix::system
