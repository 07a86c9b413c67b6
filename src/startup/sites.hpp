#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nimb::startup {

// The host's IPv4 addresses at which a client can reach the server, in dotted decimal, in
// the order the system lists its interfaces: loopback, link-local, multicast, broadcast
// and unspecified addresses are left out; private ranges count.
std::vector<std::string> getLocalIPs();

// One site address per local address, e.g. "http://192.168.1.5:8080" or, for WebDAV,
// "http://192.168.1.5:8080/webdav"; the port is left out when it is 80.
std::vector<std::string> makeSites(std::uint64_t port, bool webdav);

// makeSites for given addresses and scheme.
std::vector<std::string> formatSites(const std::vector<std::string>& addresses, std::uint64_t port,
                                     bool https, bool webdav);

}  // namespace nimb::startup
