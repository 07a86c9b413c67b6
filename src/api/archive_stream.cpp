#include "api/archive_stream.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "async/bounded_output.hpp"
#include "base/log.hpp"
#include "net/pool.hpp"
#include "metrics/counters.hpp"

namespace nimb::api {

namespace asio = boost::asio;

namespace {

// Archive bytes waiting for the client; with this much queued the archive pauses, so a
// client that stops reading holds at most this plus one step's output (a read of at most
// 256 KiB, or the central directory at the end).
constexpr std::size_t maxQueuedBytes = async::BoundedOutput::kHeld;
// A running archive gives its thread back this often, so that archives take turns.
constexpr auto turnLength = std::chrono::milliseconds(20);

// Makes one folder's archive on the archive pool and hands its pieces to the connection's
// coroutine. The archive is made in turns: a turn ends when the client has enough pieces
// waiting (it resumes once the client takes them) or after a while, so no thread waits for
// a slow client and no archive keeps a thread for long. The coroutine sleeps on a timer of
// its own, which a turn cancels (through the connection's thread) when it adds a piece or
// ends. A turn may outlive the connection and its event loop: once stop() has run, it
// neither touches the timer nor posts anything there.
class ArchiveStream : public std::enable_shared_from_this<ArchiveStream> {
  public:
    ArchiveStream(std::string folder, zip::ArchiveOptions options, std::string_view logTag,
                  asio::any_io_executor executor)
        : executor_(std::move(executor)),
          logTag_(logTag),
          archiver_(std::move(folder), writer_, std::move(options)) {}

    // On the connection's thread: the next pieces, or none once the archive is complete.
    net::Task<std::deque<std::string>> take(asio::steady_timer& wakeup) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!pieces_.empty() || done_) {
                    std::deque<std::string> taken;
                    taken.swap(pieces_);
                    queuedBytes_ = 0;
                    resumeLocked();
                    co_return taken;
                }
                resumeLocked();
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
    // The connection is done (or gone): the archive ends at its next step.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiter_ = nullptr;
        woken_ = nullptr;
    }

  private:
    // Called with mutex_ held: starts a turn unless one is under way or none is needed.
    void resumeLocked() {
        if (turnQueued_ || done_ || stopped_ || queuedBytes_ >= maxQueuedBytes) return;
        turnQueued_ = true;
        asio::post(net::archivePool(), [self = shared_from_this()] { self->turn(); });
    }

    // On the archive pool.
    void turn() {
        const auto until = std::chrono::steady_clock::now() + turnLength;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_ || queuedBytes_ >= maxQueuedBytes) {
                    turnQueued_ = false;
                    return;
                }
            }
            if (net::poolsStopping()) archiver_.abandon(zip::ZipError::stopped);
            if (!archiver_.step()) break;
            if (std::chrono::steady_clock::now() >= until) {
                // Behind the other archives' turns.
                asio::post(net::archivePool(), [self = shared_from_this()] { self->turn(); });
                return;
            }
        }
        const std::error_code result = archiver_.error();
        if (result && result != zip::ZipError::stopped)
            NIMB_LOG_ERROR("{} | create zip fail: '{}'", logTag_, result.message());
        std::lock_guard lock(mutex_);
        done_ = true;
        turnQueued_ = false;
        wakeConsumer();
    }

    // The writer's sink, during a step: false once the client is gone.
    bool push(std::span<const char> piece) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        pieces_.emplace_back(piece.data(), piece.size());
        queuedBytes_ += piece.size();
        wakeConsumer();
        return true;
    }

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
    std::string_view logTag_;
    std::mutex mutex_;
    std::deque<std::string> pieces_;
    std::size_t queuedBytes_ = 0;           // in pieces_
    asio::steady_timer* waiter_ = nullptr;  // the connection's timer while it waits
    asio::steady_timer* woken_ = nullptr;   // that timer, between the post and the cancel
    bool turnQueued_ = false;
    bool done_ = false;
    bool stopped_ = false;
    // Touched by one turn at a time.
    zip::ZipWriter writer_{[this](std::span<const char> piece) { return push(piece); }};
    zip::FolderArchiver archiver_;
};

struct StopOnExit {
    std::shared_ptr<ArchiveStream> stream;
    ~StopOnExit() { stream->stop(); }
};

}  // namespace

zip::ArchiveOptions archiveOptionsFor(const share::Share& share, const std::string& user,
                                      const std::string& cleanFolder) {
    zip::ArchiveOptions options;
    if (cleanFolder == "/") {
        // The whole share: what the caller may not see stays out, as in the listing.
        options.keepTopLevel = [&share, user](std::string_view name) {
            return share.visibleTo(user, "/", name);
        };
    }
    options.followLink = [&share, base = cleanFolder](const std::string& entryName) {
        return !share.changeLeadsOut(share::childOf(base, entryName));
    };
    return options;
}

net::Task<std::exception_ptr> streamArchive(net::ResponseWriter& writer, std::string folder,
                                            zip::ArchiveOptions options, std::string_view logTag) {
    const metrics::InProgress working(metrics::Work::zip);
    auto stream = std::make_shared<ArchiveStream>(std::move(folder), std::move(options), logTag,
                                                  co_await asio::this_coro::executor);
    // However this coroutine ends (the client leaves, or the server stops and destroys it
    // mid-wait), the archive must stop and forget the timer.
    // Declared before the guard, so the stream lets go of it before it is destroyed.
    asio::steady_timer wakeup(co_await asio::this_coro::executor);
    const StopOnExit stopArchive{stream};

    try {
        for (;;) {
            std::deque<std::string> pieces = co_await stream->take(wakeup);
            if (pieces.empty()) break;
            for (const std::string& piece : pieces) co_await writer.write(piece);
            co_await writer.flush();
        }
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

}  // namespace nimb::api
