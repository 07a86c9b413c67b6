#include "api/listing.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <deque>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <fcntl.h>

#include "access/clientpath.hpp"
#include "async/ahead.hpp"
#include "async/encoded_output.hpp"
#include "base/defs.hpp"
#include "base/errors.hpp"
#include "base/json_string.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "encoding/coding.hpp"
#include "forms/forms.hpp"
#include "icons/icons.hpp"
#include "net/pool.hpp"

namespace nimb::api {

namespace {

void appendNumber(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendTwoDigits(char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD hh:mm:ss" in local time.
void appendLocalTime(std::string& out, std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm local {};
    localtime_r(&when, &local);
    const int year = local.tm_year + 1900;
    if (year < 0 || year > 9999) {  // outside four digits: written as it is
        out.append(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, local.tm_mon + 1,
                               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec));
        return;
    }
    char text[] = "YYYY-MM-DD hh:mm:ss";
    appendTwoDigits(text, year / 100);
    appendTwoDigits(text + 2, year % 100);
    appendTwoDigits(text + 5, local.tm_mon + 1);
    appendTwoDigits(text + 8, local.tm_mday);
    appendTwoDigits(text + 11, local.tm_hour);
    appendTwoDigits(text + 14, local.tm_min);
    appendTwoDigits(text + 17, local.tm_sec);
    out.append(text, sizeof text - 1);
}

// The listing document of one folder, written a piece at a time: the head, each entry
// (nothing for those the caller has no mask on), the tail.
class ListingDocument {
  public:
    ListingDocument(const share::Share& share, const ListingInput& input);
    void appendHead(std::string& doc) const;
    void appendEntry(std::string& doc, const fs::DirEntryStat& entry);
    static void appendTail(std::string& doc) { doc.append("]}"); }

  private:
    const share::Share& share_;
    const ListingInput& input_;
    share::Share::FolderView view_;
    std::string top_;
    std::string currentMask_;
    std::string guestMask_;
    bool atRoot_;
    bool first_ = true;
    std::string entryPath_;  // one buffer for every entry's full path, for the icon
    std::size_t folderLength_ = 0;
};

// Names whose status is read per job: the first rows go out while later ones are read.
constexpr std::size_t kStatBatch = 1024;
// Jobs reading ahead of the rows being written.
constexpr std::size_t kBatchesAhead = 2;

// Some entries of the folder, with their status.
struct StatBatch {
    std::error_code error;
    std::vector<fs::DirEntryStat> entries;
};

// The folder's names, with the status of the first batch: what decides the answer's status.
struct FirstRead {
    std::error_code error;
    std::shared_ptr<const fs::SortedNames> names;
    StatBatch batch;
};

// The folder, opened by the share's link rule: one that is missing (or reached through a
// link that leads out) cannot be listed.
FirstRead readFirst(const share::Share& share, const ListingInput& input) {
    FirstRead read;
    UniqueFd folder;
    read.error = share.open(input.cleanPath, O_RDONLY | O_DIRECTORY, folder);
    if (read.error) return read;
    auto names = std::make_shared<fs::SortedNames>();
    read.error = fs::SortedNames::read(std::move(folder), *names);
    if (read.error) return read;
    read.batch.error = names->statRange(0, std::min(kStatBatch, names->size()), read.batch.entries);
    read.names = std::move(names);
    return read;
}

// The batches after the first, each read on the pool ahead of its turn.
class BatchesAhead {
  public:
    explicit BatchesAhead(std::shared_ptr<const fs::SortedNames> names)
        : names_(std::move(names)), next_(std::min(kStatBatch, names_->size())) {
        while (reading_.size() < kBatchesAhead && startNext()) {
        }
    }
    bool done() const { return reading_.empty(); }
    net::Task<StatBatch> take() {
        async::Ahead<StatBatch> oldest = std::move(reading_.front());
        reading_.pop_front();
        startNext();
        co_return co_await oldest.take();
    }

  private:
    bool startNext() {
        if (next_ == names_->size()) return false;
        const std::size_t from = next_;
        next_ = std::min(from + kStatBatch, names_->size());
        auto read = [names = names_, from, to = next_] {
            StatBatch batch;
            batch.error = names->statRange(from, to, batch.entries);
            return batch;
        };
        reading_.emplace_back(net::blockingPool(), std::move(read));
        return true;
    }

    std::shared_ptr<const fs::SortedNames> names_;
    std::size_t next_;
    std::deque<async::Ahead<StatBatch>> reading_;
};

ListingDocument::ListingDocument(const share::Share& share, const ListingInput& input)
    : share_(share),
      input_(input),
      view_(share.viewOf(input.user, input.cleanPath)),
      top_(access::getTopPath(input.cleanPath)),
      currentMask_(share.maskOf(input.user, input.cleanPath)),
      guestMask_(share.maskOf("", input.cleanPath)),
      atRoot_(top_ == "/"),
      entryPath_(input.folderPath) {
    if (!entryPath_.ends_with('/')) entryPath_.push_back('/');
    folderLength_ = entryPath_.size();
}

void ListingDocument::appendHead(std::string& doc) const {
    doc.append("{\"currentMask\":\"").append(currentMask_).append("\",\"files\":[");
}

void ListingDocument::appendEntry(std::string& doc, const fs::DirEntryStat& entry) {
    // Below the root every entry shares the folder's top-level directory; at the root each
    // entry is its own.
    if (!view_.shows(entry.name)) return;
    const std::string mask = atRoot_ ? share_.maskOf(input_.user, entry.name) : currentMask_;
    if (!first_) doc.push_back(',');
    first_ = false;
    doc.append("{\"name\":");
    appendJsonString(doc, entry.name);
    doc.append(entry.isDir ? ", \"dir\":true, \"size\":" : ", \"dir\":false, \"size\":");
    appendNumber(doc, entry.size);
    doc.append(", \"modified\":\"");
    appendLocalTime(doc, entry.modTime);
    doc.append("\", \"icon\":\"");
    entryPath_.resize(folderLength_);
    entryPath_.append(entry.name);
    icons::appendFileIcon(doc, entryPath_, entry.isDir, input_.sharedRoot, input_.previews);
    doc.append("\", \"mask\":\"").append(mask);
    doc.append("\",\"guestMask\":\"").append(guestMask_).append("\"}");
}

}  // namespace

net::Task<void> listfile(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string field = co_await forms::formValue(request, "filepath");
    ListingInput input;
    input.cleanPath = access::cleanClientPath(field);
    const auto folder = share.diskPath(input.cleanPath);
    if (!folder) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    input.user = request.user();
    input.folderPath = *folder;
    input.sharedRoot = share.root();
    input.previews = settings().imagePreview;
    // A folder of many thousands of entries takes a while to read: off the I/O thread.
    auto read = [&share, input] { return readFirst(share, input); };
    FirstRead first = co_await net::blocking(std::move(read));
    if (first.error || first.batch.error) {
        const std::error_code error = first.error ? first.error : first.batch.error;
        if (isOutOfDescriptors(error)) {
            NIMB_LOG_WARN("list '{}' fail: {}", input.folderPath, error.message());
            co_await access::responseError(writer, request, 503, "too many open files");
            co_return;
        }
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    writer.setHeader("Content-Type", "application/json");
    // A short listing leaves in one write with its length; a long one in pieces as it is
    // made and its entries are read, so that neither the folder's description nor the
    // document is ever held whole.
    const encoding::Coding coding =
        encoding::chooseCoding(request.header("Accept-Encoding"), {.gzip = true, .br = true});
    async::EncodedOutput out(writer, coding);
    ListingDocument document(share, input);
    document.appendHead(out.text());
    BatchesAhead batches(first.names);
    StatBatch batch = std::move(first.batch);
    while (true) {
        for (const fs::DirEntryStat& entry : batch.entries) {
            document.appendEntry(out.text(), entry);
            if (out.full()) co_await out.drain();
        }
        if (batches.done()) break;
        batch = co_await batches.take();
        if (batch.error && !writer.headerWritten()) {
            co_await access::responseError(writer, request, 400, "invalid parameter");
            co_return;
        }
        if (batch.error) {
            // The answer has begun: only a cut-off body can tell the client it is incomplete.
            writer.closeAfter();
            throw std::system_error(batch.error, "list '" + input.folderPath + "' cut short");
        }
    }
    ListingDocument::appendTail(out.text());
    co_await out.finish();
}

}  // namespace nimb::api
