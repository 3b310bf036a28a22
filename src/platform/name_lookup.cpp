/*
 * Wraps getaddrinfo: the hints narrow the query, and the first entry of the returned list is
 * copied out by value, so the result outlives the list.
 */
#include "platform/name_lookup.hpp"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace brix::platform {

std::expected<std::optional<sockaddr_storage>, std::string> first_address(const std::string& host,
                                                                          const std::string& service, int socket_type,
                                                                          int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socket_type;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return std::unexpected(std::string(::gai_strerror(rc)));
    }
    // Frees the whole list on each return below; a null pointer is never passed to the deleter.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    if (found == nullptr) return std::nullopt;
    sockaddr_storage address{};
    // The copy is bounded by both sizes, and bytes past a shorter address stay zero.
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
    return address;
}

}  // namespace brix::platform
