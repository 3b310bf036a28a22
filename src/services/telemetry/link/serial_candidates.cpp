/*
 * Builds the sorted list of serial ports offered for the flight-controller link. Enumerated ports
 * go in first, then the stable USB links, then on a Pi board its known UARTs; all pass through
 * push_candidate, which keeps the first entry for a path. That order therefore decides which
 * description survives, while the final sort by rank and path decides what is shown first.
 */
#include "services/telemetry/link/serial_candidates.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "platform/text_file.hpp"
#include "services/telemetry/link/enumerated_port.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::telemetry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMiniUart = "Pi Mini UART";
constexpr std::string_view kGpioUart = "Pi GPIO UART (TX/RX pins)";
constexpr std::string_view kPrimaryUart = "Pi primary GPIO UART (CM4 TELEM2 first choice)";
constexpr std::string_view kCm4Telem2 = "Pixhawk CM4 internal TELEM2 (alternate)";

// In the order they are added.
struct BoardUart {
    // Path to offer, then the description used when the device exists and the one used when it
    // does not.
    std::string_view path;
    std::string_view present;
    std::string_view absent;
};
constexpr std::array kBoardUarts{
    BoardUart{"/dev/serial0", kPrimaryUart, "Pi primary GPIO UART candidate (CM4 TELEM2 first choice)"},
    BoardUart{"/dev/ttyS0", kMiniUart, "Pi Mini UART candidate"},
    BoardUart{"/dev/ttyAMA0", kGpioUart, "Pi GPIO UART candidate (TX/RX pins)"},
    BoardUart{"/dev/ttyS4", kCm4Telem2, "Pixhawk CM4 internal TELEM2 candidate (alternate)"},
};

bool model_names_pi_board(const fs::path& model_file) {
    auto model = read_text_file(model_file);
    // An unreadable model file counts as "not a Pi board" and raises no error.
    if (!model) return false;
    while (model->ends_with('\0')) model->pop_back();
    // Device-tree strings end in a NUL byte, which is stripped above; lower case makes the match
    // independent of spelling.
    const auto lower = text::ascii_lower(*model);
    return lower.contains("raspberry pi") || lower.contains("compute module");
}

bool is_pi_board(const Paths& paths) {
    return model_names_pi_board(paths.proc() / "device-tree/model") ||
           model_names_pi_board(paths.sys() / "firmware/devicetree/base/model");
}

bool is_usb_node_name(std::string_view name) {
    return name.starts_with("ttyACM") || name.starts_with("ttyUSB");
}

bool is_usb_node(std::string_view path) {
    constexpr std::string_view kDev = "/dev/";
    return path.starts_with(kDev) && is_usb_node_name(path.substr(kDev.size()));
}

// "/dev/ttyS" and digits: the numbered legacy slots, most of them empty.
bool is_numbered_legacy_port(std::string_view path) {
    constexpr std::string_view kPrefix = "/dev/ttyS";
    // The bare prefix has no digits, and all_of is true for an empty range, so it must be refused
    // here.
    if (!path.starts_with(kPrefix) || path.size() == kPrefix.size()) return false;
    return std::ranges::all_of(path.substr(kPrefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

std::string describe(const EnumeratedPort& port, bool pi_board) {
    const std::string_view path = port.path;
    if (port.kind == PortKind::kUsb) {
        const auto product = port.product.value_or("USB Serial");
        if (port.manufacturer && !port.manufacturer->empty())
            return fmt::format("{} ({})", product, *port.manufacturer);
        return product;
    }
    // Tested before the PCI kind, so on a Pi board these two slots get their board names even when
    // they are enumerated as PCI ports. /dev/ttyAMA0 and serial0 come after that test.
    if (pi_board && path == "/dev/ttyS0") return std::string(kMiniUart);
    if (pi_board && path == "/dev/ttyS4") return std::string(kCm4Telem2);
    if (port.kind == PortKind::kPci) return "PCI Serial";
    if (pi_board && path == "/dev/ttyAMA0") return std::string(kGpioUart);
    if (pi_board && path.contains("serial0")) return std::string(kPrimaryUart);
    if (path.starts_with("/dev/ttyACM")) return "USB CDC serial";
    if (path.starts_with("/dev/ttyUSB")) return "USB serial adapter";
    return "Serial Port";
}

bool exists_following_links(const fs::path& path) {
    struct stat status {};
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::vector<SerialCandidate> serial_candidates(const Paths& paths, const SerialPortEnumerator& enumerator) {
    return serial_candidates(paths, enumerate_ports(enumerator));
}

std::vector<SerialCandidate> serial_candidates(const Paths& paths, const std::vector<EnumeratedPort>& ports) {
    const bool pi_board = is_pi_board(paths);
    std::vector<SerialCandidate> list;
    SeenPaths seen;
    for (const auto& port : ports) {
        if (port.kind == PortKind::kBluetooth) continue;
        // On a Pi board /dev/ttyS0 and /dev/ttyS4 are real UARTs, so they escape the filter below
        // that drops numbered slots such as /dev/ttyS1.
        const bool board_slot = pi_board && (port.path == "/dev/ttyS0" || port.path == "/dev/ttyS4");
        if (is_numbered_legacy_port(port.path) && !board_slot) continue;
        push_candidate(list, seen, port.path, describe(port, pi_board), true);
    }
    push_link_candidates(list, seen, paths, "/dev/serial/by-id", "Stable USB serial by-id");
    push_link_candidates(list, seen, paths, "/dev/serial/by-path", "Stable USB serial by-path");
    if (pi_board) {
        for (const auto& uart : kBoardUarts) {
            // A UART that is not there is still listed, marked unavailable. One that was
            // enumerated above keeps its first entry, because push_candidate ignores the repeat.
            const bool present = exists_following_links(paths.at(uart.path));
            push_candidate(list, seen, uart.path, std::string(present ? uart.present : uart.absent), present);
        }
    }
    // Within a rank, paths compare as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::ranges::stable_sort(list, {}, [](const SerialCandidate& c) {
        return std::tuple(serial_candidate_rank(c.path), std::string_view(c.path));
    });
    return list;
}

void push_candidate(std::vector<SerialCandidate>& list, SeenPaths& seen, std::string_view path, std::string description,
                    bool available) {
    // Duplicates are matched by path text alone, so a by-id link and the /dev/ttyACM0 it points to
    // both stay in the list.
    if (!seen.emplace(path).second) return;
    list.push_back({.path = std::string(path), .description = std::move(description), .available = available});
}

void push_link_candidates(std::vector<SerialCandidate>& list, SeenPaths& seen, const Paths& paths,
                          std::string_view link_dir, std::string_view label) {
    // The error-code forms keep a missing directory from throwing: the loop is then not entered. A
    // failure part way ends it and keeps the entries already added.
    std::error_code error;
    fs::directory_iterator entries(paths.at(link_dir), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto name = entries->path().filename().string();
        if (!text::is_valid_utf8(name)) continue;
        std::error_code unresolved;
        // Follows the link to its device node. Broken links are skipped, and so are those that do
        // not end at a ttyACM or ttyUSB node; the link's own path is what gets listed, not the
        // target.
        const auto target = fs::canonical(entries->path(), unresolved);
        if (unresolved || !is_usb_node_name(target.filename().string())) continue;
        push_candidate(list, seen, fmt::format("{}/{}", link_dir, name), fmt::format("{} ({})", label, name), true);
    }
}

// Lower ranks sort first: by-id links 0, by-path links 1, /dev/ttyACM0 and other USB nodes 2,
// board UARTs such as /dev/ttyAMA0 3, the rest 4.
int serial_candidate_rank(std::string_view path) {
    if (path.starts_with("/dev/serial/by-id/")) return 0;
    if (path.starts_with("/dev/serial/by-path/")) return 1;
    if (is_usb_node(path)) return 2;
    return std::ranges::find(kBoardUarts, path, &BoardUart::path) != kBoardUarts.end() ? 3 : 4;
}

}  // namespace brix::telemetry
