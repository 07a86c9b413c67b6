#include "tus/receive.hpp"

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/fd_io.hpp"
#include "base/last_error.hpp"
#include "async/ahead.hpp"
#include "files/batch_writer.hpp"
#include "net/pool.hpp"

namespace nimb::tus {

namespace {

// Without a checksum, how far the data reached is noted this often within one long body,
// so that a crash of the process in the middle loses little.
constexpr std::uint64_t checkpointBytes = 16ull * 1024 * 1024;

class Digest {
  public:
    explicit Digest(const std::optional<Checksum>& checksum) {
        if (!checksum) return;
        ctx_.reset(EVP_MD_CTX_new());
        EVP_DigestInit_ex(ctx_.get(),
                          checksum->algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256(),
                          nullptr);
    }
    void update(std::span<const char> data) {
        if (ctx_) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    }
    std::string final() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_.get(), out, &size);
        return std::string(reinterpret_cast<const char*>(out), size);
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_{nullptr, EVP_MD_CTX_free};
};

struct Opened {
    std::error_code error;
    std::shared_ptr<UniqueFd> fd;
};

// Bytes past the recorded offset were never reported: a crash may have left some.
Opened openAt(const UploadStore& store, const std::string& id, std::uint64_t offset) {
    Opened opened;
    opened.fd = std::make_shared<UniqueFd>(store.openData(id, O_WRONLY, opened.error));
    if (opened.error) return opened;
    const auto at = static_cast<off_t>(offset);
    struct stat data {};
    const bool trimmed = ::fstat(opened.fd->get(), &data) == 0 && data.st_size == at;
    if ((!trimmed && ::ftruncate(opened.fd->get(), at) != 0) ||
        ::lseek(opened.fd->get(), at, SEEK_SET) != at)
        opened.error = lastError();
    return opened;
}

// Notes the data written up to `offset`; the store syncs it in the background when due.
net::Task<std::error_code> noteProgress(UploadStore& store, UploadStore::Lease& lease,
                                        std::uint64_t offset) {
    auto job = [&store, &lease, offset] { return store.noteReceived(lease, offset); };
    co_return co_await net::blocking(std::move(job));
}

net::Task<std::error_code> cutBack(std::shared_ptr<UniqueFd> fd, std::uint64_t offset) {
    auto job = [fd = std::move(fd), offset] {
        return ::ftruncate(fd->get(), static_cast<off_t>(offset)) == 0 ? std::error_code()
                                                                       : lastError();
    };
    co_return co_await net::blocking(std::move(job));
}

}  // namespace

net::Task<Received> receiveBody(net::Request& request, UploadStore& store,
                                UploadStore::Lease& lease, std::optional<Checksum> checksum) {
    const std::uint64_t start = lease.received();
    const std::uint64_t length = lease.record().length;
    Received result;
    result.offset = start;
    // The data file opens on the pool while the first bytes arrive; nothing is written
    // before it is open. The store outlives every pool job.
    async::Ahead<Opened> opening(net::blockingPool(), [store = &store, id = lease.id(), start] {
        return openAt(*store, id, start);
    });
    std::optional<Opened> opened;
    const auto file = std::make_shared<std::shared_ptr<UniqueFd>>();
    auto sink = [file](std::span<const char> data) { return writeAll((*file)->get(), data); };
    files::BatchWriter writer(std::move(sink));
    Digest digest(checksum);
    std::uint64_t offset = start;
    std::uint64_t checkpoint = start + checkpointBytes;
    auto noteAt = [&store, &lease](std::uint64_t at) {
        return [&store, &lease, at] { return store.noteReceived(lease, at); };
    };
    while (true) {
        const std::span<char> room = writer.room();
        std::size_t got = 0;
        try {
            got = co_await request.readBodyInto(room);
        } catch (...) {
            result.cut = std::current_exception();
        }
        if (!opened) {
            opened = co_await opening.take();
            *file = opened->fd;
            if ((result.diskError = opened->error)) co_return result;
        }
        if (result.cut || got == 0) break;
        if (got > length - offset) {
            result.overLength = true;
            break;
        }
        digest.update(room.first(got));
        offset += got;
        result.diskError = co_await writer.commit(got);
        if (result.diskError) break;
        if (!checksum && offset >= checkpoint) {
            // Named before the co_await: GCC 12 destroys a temporary there twice.
            files::BatchWriter::Then note = noteAt(offset);
            result.diskError = co_await writer.flush(std::move(note));
            result.offset = lease.received();
            if (result.diskError) break;
            checkpoint = offset + checkpointBytes;
        }
    }
    // Without a checksum whatever was written counts, a cut body's too: it is noted in the
    // same pool job as the last write, so the answer waits for one hop, not two.
    const bool keepsAll = !checksum && !result.overLength && !result.diskError;
    if (keepsAll) {
        files::BatchWriter::Then note;
        if (offset != result.offset) note = noteAt(offset);
        result.diskError = co_await writer.flush(std::move(note));
        result.offset = lease.received();
    } else if (!result.diskError) {
        result.diskError = co_await writer.flush();
    }
    const bool whole = !result.cut && !result.overLength && !result.diskError;
    result.mismatch = whole && checksum && digest.final() != checksum->digest;
    // After a failed write the data's end is unknown: only what was noted before counts.
    const bool keep = whole ? !result.mismatch : keepsAll && !result.diskError;
    if (keep && offset != result.offset) {
        const std::error_code ec = co_await noteProgress(store, lease, offset);
        result.offset = lease.received();
        if (!result.diskError) result.diskError = ec;
    }
    if (!keep || result.offset != offset) {
        // Beyond the recorded offset nothing is reported; take it off so the data stays
        // what the record says.
        const std::error_code ec = co_await cutBack(opened->fd, result.offset);
        if (!result.diskError) result.diskError = ec;
    }
    co_return result;
}

}  // namespace nimb::tus
