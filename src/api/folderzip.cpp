#include "api/folderzip.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "api/caller.hpp"
#include "base/log.hpp"
#include "net/pool.hpp"
#include "zip/folder_archive.hpp"

namespace nimb::api {

namespace asio = boost::asio;

namespace {

// Archive pieces waiting for the client; beyond this the compressor waits for the socket.
constexpr std::size_t maxQueuedPieces = 4;

// Hands archive pieces from the compressing thread to the connection's coroutine. The
// compressor blocks while the queue is full; the coroutine sleeps on a timer of its own
// that the compressor has cancelled (through the connection's thread) when it adds a piece
// or ends. The compressor may outlive the connection and its event loop: once stop() has
// run, it neither touches the timer nor posts anything there.
class ArchiveQueue : public std::enable_shared_from_this<ArchiveQueue> {
  public:
    explicit ArchiveQueue(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // On the compressing thread: false once the client is gone.
    bool push(std::span<const char> piece) {
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [this] { return stopped_ || pieces_.size() < maxQueuedPieces; });
        if (stopped_) return false;
        pieces_.emplace_back(piece.data(), piece.size());
        wakeConsumer();
        return true;
    }
    // On the compressing thread: the archive is complete.
    void close() {
        std::lock_guard lock(mutex_);
        done_ = true;
        wakeConsumer();
    }

    // On the connection's thread: the next pieces, or none once the archive is complete.
    net::Task<std::deque<std::string>> take(asio::steady_timer& wakeup) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!pieces_.empty() || done_) {
                    std::deque<std::string> taken;
                    taken.swap(pieces_);
                    spaceFree_.notify_one();
                    co_return taken;
                }
                waiter_ = &wakeup;
            }
            // The cancel is posted to this thread, so it cannot run before the wait starts.
            wakeup.expires_at(std::chrono::steady_clock::time_point::max());
            try {
                co_await wakeup.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
            }
        }
    }
    // The connection is done (or gone): the compressor ends at its next piece.
    void stop() {
        stopFlag_ = true;
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiter_ = nullptr;
        woken_ = nullptr;
        spaceFree_.notify_all();
    }
    const std::atomic<bool>* stopFlag() const { return &stopFlag_; }

  private:
    // Called with mutex_ held.
    void wakeConsumer() {
        if (waiter_ == nullptr) return;
        woken_ = std::exchange(waiter_, nullptr);
        asio::post(executor_, [self = shared_from_this()] { self->cancelWait(); });
    }
    void cancelWait() {
        std::lock_guard lock(mutex_);
        if (!stopped_ && woken_ != nullptr) std::exchange(woken_, nullptr)->cancel();
    }

    asio::any_io_executor executor_;
    std::mutex mutex_;
    std::condition_variable spaceFree_;
    std::deque<std::string> pieces_;
    asio::steady_timer* waiter_ = nullptr;  // the connection's timer while it waits
    asio::steady_timer* woken_ = nullptr;   // that timer, between the post and the cancel
    bool done_ = false;
    bool stopped_ = false;
    std::atomic<bool> stopFlag_{false};
};

struct StopOnExit {
    std::shared_ptr<ArchiveQueue> queue;
    ~StopOnExit() { queue->stop(); }
};

}  // namespace

net::Task<void> downloadDir(net::ResponseWriter& writer, net::Request& request,
                            const net::Params&) {
    const std::string_view asked = access::downloadDirFolder(request.path());
    const std::string clean = access::cleanClientPath(asked);
    const auto folder = diskPathOf(clean);
    struct stat st {};
    if (!folder || (::lstat(folder->c_str(), &st) != 0 && errno == ENOENT) ||
        leavesShare(*folder)) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }

    writer.setHeader("Connection", "Keep-Alive");
    writer.setHeader("Content-Type", "application/zip");
    writer.writeHeader(200);
    if (writer.bodySuppressed()) co_return;  // HEAD: nothing to compress

    auto queue = std::make_shared<ArchiveQueue>(co_await asio::this_coro::executor);
    // The compressor runs on the blocking pool and owns its share of the queue, so it may
    // outlive this request when the client goes away.
    zip::ArchiveOptions options;
    options.stop = queue->stopFlag();
    if (clean == "/") {
        // The whole share: what the caller may not see stays out, as in the listing.
        options.keepTopLevel = [user = request.user()](std::string_view name) {
            return access::isVisibleAtRoot(user, std::string(name));
        };
    }
    options.followLink = [base = *folder](const std::string& entryName) {
        return !leavesShare(base + "/" + entryName);
    };
    auto compress = [queue, path = *folder, options = std::move(options)] {
        zip::ZipWriter archive(
            [&queue](std::span<const char> piece) { return queue->push(piece); });
        std::error_code result = zip::writeFolderArchive(path, archive, options);
        if (result && result != zip::ZipError::stopped)
            NIMB_LOG_ERROR("downloadDir | create zip fail: '{}'", result.message());
        queue->close();
    };
    asio::post(net::blockingPool(), std::move(compress));
    // However this coroutine ends (the client leaves, or the server stops and destroys it
    // mid-wait), the compressor must not stay blocked on a full queue.
    // Declared before the guard, so the queue lets go of it before it is destroyed.
    asio::steady_timer wakeup(co_await asio::this_coro::executor);
    const StopOnExit stopCompressor{queue};

    std::exception_ptr clientGone;
    try {
        for (;;) {
            std::deque<std::string> pieces = co_await queue->take(wakeup);
            if (pieces.empty()) break;
            for (const std::string& piece : pieces) co_await writer.write(piece);
            co_await writer.flush();
        }
    } catch (...) {
        clientGone = std::current_exception();
    }

    std::string_view logged = asked;
    while (logged.starts_with('/')) logged.remove_prefix(1);
    NIMB_LOG_INFO("{} - user({}) downloaded '/{}'", access::clientIP(request), request.user(),
                  logged);
    if (clientGone) std::rethrow_exception(clientGone);
}

}  // namespace nimb::api
