#include "startup/triallisten.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/unique_fd.hpp"

namespace nimb::startup {

bool trialListen(std::uint64_t port) {
    if (port > 65535) return false;

    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;

    // The real listener sets SO_REUSEADDR too; without it a port left in TIME_WAIT by the
    // previous run would fail here although the server itself could open it.
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    return ::listen(socket.get(), SOMAXCONN) == 0;
}

}  // namespace nimb::startup
