/*
 * Works out the addresses to show for reaching the server. getLocalIPs collects the usable IPv4
 * addresses of the host's interfaces, and formatSites wraps each in scheme, port and path;
 * makeSites joins the two, taking the scheme from the settings.
 */
#include "startup/sites.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

#include "access/allowip.hpp"
#include "base/defs.hpp"

namespace nimb::startup {
namespace {

// Reachable from the network: not loopback and a global unicast address.
bool isReachable(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    const bool unspecified = host == 0;
    const bool broadcast = host == 0xFFFFFFFFu;
    const bool loopback = (host >> 24) == 127;
    const bool multicast = (host >> 28) == 0xE;
    const bool linkLocal = (host >> 16) == 0xA9FE;  // 169.254.0.0/16
    return !unspecified && !broadcast && !loopback && !multicast && !linkLocal;
}

}  // namespace

std::vector<std::string> getLocalIPs() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    // Frees the whole list on every way out; the entries below only point into it.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, and the family must be known before the cast to
        // sockaddr_in.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (!isReachable(address)) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
        if (access::checkIPv4(text)) addresses.emplace_back(text);
    }
    return addresses;
}

std::vector<std::string> formatSites(const std::vector<std::string>& addresses, std::uint64_t port,
                                     bool https, bool webdav) {
    const std::string portPart = port == 80 ? "" : ":" + std::to_string(port);
    const std::string prefix = https ? "https://" : "http://";
    const std::string suffix = portPart + (webdav ? "/webdav" : "");
    std::vector<std::string> sites;
    sites.reserve(addresses.size());
    for (const std::string& address : addresses) sites.push_back(prefix + address + suffix);
    return sites;
}

std::vector<std::string> makeSites(std::uint64_t port, bool webdav) {
    return formatSites(getLocalIPs(), port, settings().tlsEnabled(), webdav);
}

}  // namespace nimb::startup
