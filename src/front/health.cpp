/*
 * Answers health probes with uncached plain text. Readiness is worked out anew for each request
 * from a process-wide flag, set once stopping begins and not cleared here, and from the shared
 * folder's open descriptor. Liveness looks at neither.
 */
#include "front/health.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "fs/free_space.hpp"

namespace nimb::front {

namespace {

std::atomic<bool> draining{false};

// The body is taken by value because the callers return this task without awaiting it, so the text
// must live in the coroutine's own frame.
net::Task<void> answer(net::ResponseWriter& writer, unsigned status, std::string body) {
    writer.setHeader("Content-Type", "text/plain; charset=utf-8");
    writer.setHeader("Cache-Control", "no-store");
    co_await writer.send(status, body);
}

}  // namespace

void beginDraining() {
    draining.store(true, std::memory_order_relaxed);
}

std::optional<std::string> notReadyReason(const share::Share& share) {
    if (draining.load(std::memory_order_relaxed)) return "shutting down";
    struct stat status {};
    // A removed folder keeps its descriptor but has no links left.
    if (::fstat(share.rootFd(), &status) != 0 || status.st_nlink == 0)
        return "the shared folder is gone";
    // AT_EACCESS tests the effective user and group, which opening files goes by, not the real
    // ones.
    if (::faccessat(share.rootFd(), ".", R_OK | X_OK, AT_EACCESS) != 0)
        return "the shared folder is not readable";
    const std::uint64_t reserve = fs::uploadReserve();
    const auto free = fs::freeBytes(share.rootFd());
    // Unknown free space does not make the server unready; free space equal to the reserve does.
    if (free && *free <= reserve) return "free space is below the upload reserve";
    return std::nullopt;
}

net::Task<void> healthz(net::ResponseWriter& writer, net::Request&, const net::Params&) {
    return answer(writer, 200, "ok\n");
}

net::Handler readyz(const share::Share& share) {
    return [&share](net::ResponseWriter& writer, net::Request&, const net::Params&) {
        const std::optional<std::string> reason = notReadyReason(share);
        if (reason) return answer(writer, 503, "not ready: " + *reason + "\n");
        return answer(writer, 200, "ok\n");
    };
}

}  // namespace nimb::front
