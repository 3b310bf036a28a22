#include "support/udp_port_table.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace brix::test {
namespace {

// A table's rows read "sl local_address rem_address ...", the local address as hex
// "ADDRESS:PORT".
bool table_holds(const char* table, std::uint16_t port) {
    std::ifstream rows(table);
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string slot, local;
        fields >> slot >> local;
        const auto colon = local.rfind(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

}  // namespace

bool udp_port_held(std::uint16_t port) {
    return table_holds("/proc/thread-self/net/udp", port) || table_holds("/proc/thread-self/net/udp6", port);
}

}  // namespace brix::test
