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
// compressor blocks while the queue is full; the coroutine sleeps on a timer that the
// compressor cancels when it adds a piece or ends.
class ArchiveQueue : public std::enable_shared_from_this<ArchiveQueue> {
  public:
    explicit ArchiveQueue(asio::any_io_executor executor)
        : executor_(executor), wakeup_(executor, std::chrono::steady_clock::time_point::max()) {}

    // On the compressing thread: false once the client is gone.
    bool push(std::span<const char> piece) {
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [this] { return stopped_ || pieces_.size() < maxQueuedPieces; });
        if (stopped_) return false;
        pieces_.emplace_back(piece.data(), piece.size());
        wakeConsumer(lock);
        return true;
    }
    // On the compressing thread: the archive is complete.
    void close() {
        std::unique_lock lock(mutex_);
        done_ = true;
        wakeConsumer(lock);
    }

    // On the connection's thread: the next pieces, or none once the archive is complete.
    net::Task<std::deque<std::string>> take() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!pieces_.empty() || done_) {
                    std::deque<std::string> taken;
                    taken.swap(pieces_);
                    spaceFree_.notify_one();
                    co_return taken;
                }
                waiting_ = true;
            }
            // The cancel is posted to this thread, so it cannot run before the wait starts.
            wakeup_.expires_at(std::chrono::steady_clock::time_point::max());
            try {
                co_await wakeup_.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
            }
        }
    }
    // The client went away: the compressor ends at its next piece.
    void stop() {
        stopFlag_ = true;
        std::lock_guard lock(mutex_);
        stopped_ = true;
        spaceFree_.notify_all();
    }
    const std::atomic<bool>* stopFlag() const { return &stopFlag_; }

  private:
    void wakeConsumer(std::unique_lock<std::mutex>&) {
        if (!waiting_) return;
        waiting_ = false;
        asio::post(executor_, [self = shared_from_this()] { self->wakeup_.cancel(); });
    }

    asio::any_io_executor executor_;
    asio::steady_timer wakeup_;
    std::mutex mutex_;
    std::condition_variable spaceFree_;
    std::deque<std::string> pieces_;
    bool waiting_ = false;
    bool done_ = false;
    bool stopped_ = false;
    std::atomic<bool> stopFlag_{false};
};

struct StopOnExit {
    std::shared_ptr<ArchiveQueue> queue;
    ~StopOnExit() { queue->stop(); }
};

// The requested folder as the client wrote it: after "/downloaddir", without ".zip".
std::string_view requestedFolder(std::string_view path) {
    std::string_view rest = path.substr(std::min<std::size_t>(12, path.size()));
    if (rest.ends_with(".zip")) rest.remove_suffix(4);
    return rest;
}

}  // namespace

net::Task<void> downloadDir(net::ResponseWriter& writer, net::Request& request,
                            const net::Params&) {
    const std::string_view asked = requestedFolder(request.path());
    const auto folder = diskPathOf(access::cleanClientPath(asked));
    struct stat st {};
    if (!folder || (::lstat(folder->c_str(), &st) != 0 && errno == ENOENT)) {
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
    auto compress = [queue, path = *folder] {
        zip::ZipWriter archive(
            [&queue](std::span<const char> piece) { return queue->push(piece); });
        std::error_code result = zip::writeFolderArchive(path, archive, queue->stopFlag());
        if (result && result != zip::ZipError::stopped)
            NIMB_LOG_ERROR("downloadDir | create zip fail: '{}'", result.message());
        queue->close();
    };
    asio::post(net::blockingPool(), std::move(compress));
    // However this coroutine ends (the client leaves, or the server stops and destroys it
    // mid-wait), the compressor must not stay blocked on a full queue.
    const StopOnExit stopCompressor{queue};

    std::exception_ptr clientGone;
    try {
        for (;;) {
            std::deque<std::string> pieces = co_await queue->take();
            if (pieces.empty()) break;
            for (const std::string& piece : pieces) co_await writer.write(piece);
            co_await writer.flush();
        }
    } catch (...) {
        clientGone = std::current_exception();
    }

    std::string_view logged = asked;
    while (logged.starts_with('/')) logged.remove_prefix(1);
    NIMB_LOG_INFO("{} - user({}) downloaded '/{}'", access::clientIP(request), callerName(request),
                  logged);
    if (clientGone) std::rethrow_exception(clientGone);
}

}  // namespace nimb::api
