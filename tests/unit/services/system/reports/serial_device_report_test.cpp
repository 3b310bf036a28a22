#include "services/system/reports/serial_device_report.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace brix::system {
namespace {

class SerialNodes : public ::testing::Test {
protected:
    SerialNodes() {
        root_.write("dev/ttyAMA0", "");  // a regular file stands in for the UART node
        std::filesystem::create_symlink("serial1", root_ / "dev/serial0");
        std::filesystem::create_symlink("ttyAMA0", root_ / "dev/serial1");
        std::filesystem::create_symlink("ttyS4", root_ / "dev/ttyS0");  // dangling
        ::mkfifo((root_ / "dev/ttyS4-fifo").c_str(), 0600);
    }

    boost::json::object report(std::string_view device) const {
        return serial_device_report(Paths(root_.path()), device);
    }

    test::TempDir root_;
};

TEST_F(SerialNodes, ABlankPathIsTheShortForm) {
    EXPECT_EQ(boost::json::serialize(report(" \t")), R"({"exists":false,"path":"","reason":"empty"})");
}

TEST_F(SerialNodes, ALinkChainResolvesWithoutTheSysroot) {
    const auto serial0 = report(" /dev/serial0 ");
    std::vector<std::string> keys;
    for (const auto& member : serial0) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"common_pi_candidates", "exists", "kind", "path", "resolved",
                                              "symlink_target"}));
    EXPECT_EQ(serial0.at("path"), "/dev/serial0");
    EXPECT_EQ(serial0.at("kind"), "symlink");
    EXPECT_EQ(serial0.at("symlink_target"), "serial1");  // as read, not resolved
    EXPECT_EQ(serial0.at("resolved"), "/dev/ttyAMA0");
    EXPECT_EQ(serial0.at("exists"), true);
}

TEST_F(SerialNodes, KindsOfNodes) {
    struct Case {
        std::string_view device;
        boost::json::value kind;
        bool exists;
        boost::json::value resolved;
        boost::json::value target;
    };
    const std::vector<Case> cases{
        {"/dev/ttyS0", "symlink", false, nullptr, "ttyS4"},  // dangling: still a link with a target
        {"/dev/ttyS4-fifo", "other", true, "/dev/ttyS4-fifo", nullptr},
        {"/dev/ttyAMA0", "file", true, "/dev/ttyAMA0", nullptr},
        {"/dev", "directory", true, "/dev", nullptr},
        {"/dev/ttyUSB0", nullptr, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const auto node = report(c.device);
        EXPECT_EQ(node.at("kind"), c.kind);
        EXPECT_EQ(node.at("exists"), c.exists);
        EXPECT_EQ(node.at("resolved"), c.resolved);
        EXPECT_EQ(node.at("symlink_target"), c.target);
    }
    // A real character device, looked at (never opened) on the machine itself.
    const auto null_device = serial_device_report(Paths(), "/dev/null");
    EXPECT_EQ(null_device.at("kind"), "char_device");
    EXPECT_EQ(null_device.at("resolved"), "/dev/null");
}

TEST_F(SerialNodes, TheBoardsUsualAliasesInTheirOrder) {
    EXPECT_EQ(boost::json::serialize(serial_aliases(Paths(root_.path()))),
              R"([{"exists":true,"path":"/dev/serial0","resolved":"/dev/ttyAMA0","symlink_target":"serial1"},)"
              R"({"exists":true,"path":"/dev/serial1","resolved":"/dev/ttyAMA0","symlink_target":"ttyAMA0"},)"
              R"({"exists":false,"path":"/dev/ttyS0","resolved":null,"symlink_target":"ttyS4"},)"
              R"({"exists":true,"path":"/dev/ttyAMA0","resolved":"/dev/ttyAMA0","symlink_target":null},)"
              R"({"exists":false,"path":"/dev/ttyS4","resolved":null,"symlink_target":null}])");
}

}  // namespace
}  // namespace brix::system
