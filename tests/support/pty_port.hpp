// A pseudo-terminal pair playing a serial flight controller: the server opens the slave side
// as its serial port (through a link under a sysroot's /dev), the test writes and reads the
// master side.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "support/byte_streams.hpp"

namespace brix::test {

class PtyPort {
public:
    PtyPort();
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    // Points the device path under the sysroot at this pair's slave, replacing any older link.
    void link_as(const std::filesystem::path& sysroot, std::string_view device) const;

    void write(const Bytes& bytes) const;
    // Reads until a checksum-verified frame satisfies the predicate; none at the deadline.
    std::optional<telemetry::mavlink::MavlinkFrame> wait_frame(
        const std::function<bool(const telemetry::mavlink::MavlinkFrame&)>& wanted,
        std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Hangs up the slave side, as a pulled-out adapter does.
    void close_master();

private:
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace brix::test
