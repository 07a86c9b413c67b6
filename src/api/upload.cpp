#include "api/upload.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <span>

#include <sys/stat.h>

#include "access/method_rights.hpp"
#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "files/batch_writer.hpp"
#include "forms/forms.hpp"
#include "forms/multipart_body.hpp"
#include "forms/urlencoded.hpp"
#include "fs/temp_file.hpp"
#include "net/pool.hpp"
#include "metrics/counters.hpp"

namespace nimb::api {

namespace {

// The value fields of an upload are a folder name and little else.
constexpr std::size_t valueCap = 1024 * 1024;

// The stored name: the part's file name after its last "/", trailing ones ignored.
std::string storedName(std::string_view fileName) {
    while (fileName.ends_with('/')) fileName.remove_suffix(1);
    return std::string(fileName.substr(fileName.rfind('/') + 1));
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// One upload: the fields read so far and the file being received.
class Upload final : public forms::PartVisitor {
  public:
    Upload(const share::Share& share, net::ResponseWriter& writer, net::Request& request)
        : share_(share), writer_(writer), request_(request), user_(request.user()) {}

    net::Task<void> run(std::string boundary);

  private:
    // The folder as a cleaned client path: the body's field, else the query's.
    std::optional<std::string> folder(bool queryToo) const {
        if (values_.has("folder")) return cleanFolder(values_.get("folder"));
        if (queryToo && query_.has("folder")) return cleanFolder(query_.get("folder"));
        return std::nullopt;
    }
    static std::string cleanFolder(std::string_view value) {
        return access::cleanClientPath(forms::queryUnescape(value));
    }
    bool mayWrite(const std::string& cleanFolder) const {
        return share_.allowsWrite(user_, cleanFolder);
    }
    std::string targetIn(const std::string& cleanFolder) const {
        std::string path = share_.diskPath(cleanFolder).value_or(std::string());
        if (!path.ends_with('/')) path.push_back('/');
        return path + name_;
    }

    void chooseName(const forms::PartHeader& part);
    bool nameIsValid() const { return nameDecoded_ && access::isPlainName(name_); }

    net::Task<bool> partBegin(const forms::PartHeader& part) override;
    net::Task<bool> partData(std::span<const char> data) override;
    net::Task<bool> partEnd(const forms::PartHeader& part) override;

    net::Task<bool> beginFile();  // false when the answer is already given
    net::Task<void> finish();
    net::Task<void> refuseExisting(const std::string& target);
    net::Task<void> refuseInvalidName(const std::string& target);
    net::Task<void> failOpen(const std::string& target, std::error_code ec);
    net::Task<void> failWrite(const std::string& target, std::error_code ec);

    const share::Share& share_;
    net::ResponseWriter& writer_;
    net::Request& request_;
    std::string user_;
    forms::FormValues values_;
    forms::FormValues query_;
    forms::ValuePartReader valueReader_{values_, valueCap};
    enum class Into { nothing, value, file } into_ = Into::nothing;
    bool haveFile_ = false;
    std::string name_;
    bool nameDecoded_ = true;  // false: name_ is a "filename" field that does not decode
    // Shared with the pool's jobs, so that a stopping server can never pull it from under them.
    std::shared_ptr<fs::TempFile> file_;
    std::optional<files::BatchWriter> fileWriter_;  // once the file exists
};

net::Task<void> Upload::refuseExisting(const std::string& target) {
    NIMB_LOG_WARN("it's exist: {}", target);
    co_await access::responseError(writer_, request_, 400, "invalid parameter");
}

net::Task<void> Upload::refuseInvalidName(const std::string& target) {
    // "", "." and ".." name the folder itself, which exists.
    if (name_.empty() || name_ == "." || name_ == "..") {
        co_await refuseExisting(target);
        co_return;
    }
    NIMB_LOG_WARN("not a valid name for an upload: {}", target);
    co_await access::responseError(writer_, request_, 400, "invalid parameter");
}

net::Task<void> Upload::failOpen(const std::string& target, std::error_code ec) {
    NIMB_LOG_ERROR("open '{}' for the upload fail: {}", target, ec.message());
    co_await access::responseError(writer_, request_, 500, "internal server error");
}

net::Task<void> Upload::failWrite(const std::string& target, std::error_code ec) {
    NIMB_LOG_ERROR("Write to {} fail: {}", target, ec.message());
    co_await access::responseError(writer_, request_, 500, "internal server error");
}

net::Task<bool> Upload::beginFile() {
    // With the folder already known, refuse before receiving anything; otherwise the data
    // waits unnamed in the shared directory until the folder field arrives.
    const auto known = folder(true);
    const bool definitive = values_.has("folder");
    if (definitive && !mayWrite(*known)) {
        co_await access::responseError(writer_, request_, 403, "has no privilege");
        co_return false;
    }
    if (definitive && !nameIsValid()) {
        co_await refuseInvalidName(targetIn(*known));
        co_return false;
    }
    if (definitive && exists(targetIn(*known))) {
        co_await refuseExisting(targetIn(*known));
        co_return false;
    }
    // Made in the folder opened here by the share's link rule (the share itself while the
    // folder is not known yet).
    UniqueFd where;
    std::error_code ec = share_.openFolderForChange(known.value_or("/"), where);
    file_ = std::make_shared<fs::TempFile>();
    if (!ec) *file_ = fs::TempFile::create(where.get(), ec);
    if (ec) {
        co_await failOpen(targetIn(known.value_or("/")), ec);
        co_return false;
    }
    fileWriter_.emplace(file_);
    co_return true;
}

net::Task<void> Upload::finish() {
    if (!haveFile_) {
        co_await access::responseError(writer_, request_, 400, "invalid parameter");
        co_return;
    }
    const std::string cleanFolder = folder(true).value_or("/");
    if (!mayWrite(cleanFolder)) {
        co_await access::responseError(writer_, request_, 403, "has no privilege");
        co_return;
    }
    const std::string target = targetIn(cleanFolder);
    const auto folderPath = share_.diskPath(cleanFolder);
    if (!folderPath || !nameIsValid()) {
        co_await refuseInvalidName(target);
        co_return;
    }
    if (exists(target)) {
        co_await refuseExisting(target);
        co_return;
    }
    // Awaited before the `if`, never in its condition (see partBegin).
    std::error_code ec = co_await fileWriter_->flush();
    if (ec) {
        co_await failWrite(target, ec);
        co_return;
    }
    // Named in the folder opened here, by the share's link rule: no link swapped in since
    // the test above can take it elsewhere.
    auto folder = std::make_shared<UniqueFd>();
    ec = share_.openFolderForChange(cleanFolder, *folder);
    if (!ec) ec = file_->commit(folder->get(), name_);
    if (ec == std::errc::cross_device_link) {
        // The whole file is copied once to the folder's file system: off the I/O thread.
        auto copyAndLink = [file = file_, folder, name = name_] {
            std::error_code error;
            fs::TempFile moved = file->copyTo(folder->get(), error);
            return error ? error : moved.commit(folder->get(), name);
        };
        ec = co_await net::blocking(std::move(copyAndLink));
    }
    if (ec == std::errc::file_exists) {
        co_await refuseExisting(target);
        co_return;
    }
    if (ec) {
        co_await failOpen(target, ec);
        co_return;
    }
    co_await writer_.send(201, {});
    const std::string address = access::clientIP(request_);
    log::operation({.address = address,
                    .user = user_,
                    .action = "upload",
                    .path = name_,
                    .status = 201},
                   "{} - user({}) uploaded '{}'", address, user_, name_);
}

// Browsers escape a quote or a line break in a part's file name, and older clients send no
// other: a "filename" field sent before the file holds the name percent-encoded
// (encodeURIComponent's form), byte for byte as typed.
void Upload::chooseName(const forms::PartHeader& part) {
    if (!values_.has("filename")) {
        name_ = storedName(*part.filename);
        return;
    }
    const std::string_view field = values_.get("filename");
    auto decoded = forms::tryComponentUnescape(field);
    nameDecoded_ = decoded.has_value();
    name_ = decoded ? std::move(*decoded) : std::string(field);
}

net::Task<bool> Upload::partBegin(const forms::PartHeader& part) {
    into_ = Into::nothing;
    if (!part.filename) {
        into_ = Into::value;
        valueReader_.begin();
    } else if (part.name == "file" && !haveFile_) {
        haveFile_ = true;
        chooseName(part);
        // Named first, as every awaited result tested by an `if` here: GCC 12 resumes this
        // frame in a broken state when a branch of an `if` whose condition awaits ends the
        // coroutine.
        const bool begun = co_await beginFile();
        if (!begun) co_return false;
        into_ = Into::file;
    }
    co_return true;
}

net::Task<bool> Upload::partData(std::span<const char> data) {
    if (into_ == Into::value) {
        valueReader_.append(data);
    } else if (into_ == Into::file) {
        const std::error_code ec = co_await fileWriter_->appendInPlace(data);
        if (ec) {
            co_await failWrite(targetIn(folder(true).value_or("/")), ec);
            co_return false;
        }
    }
    co_return true;
}

net::Task<bool> Upload::partEnd(const forms::PartHeader& part) {
    if (into_ == Into::value) valueReader_.end(part.name);
    into_ = Into::nothing;
    co_return true;
}

net::Task<void> Upload::run(std::string boundary) {
    forms::addUrlEncoded(query_, request_.rawQuery());
    const forms::MultipartEnd end =
        co_await forms::readMultipart(request_, std::move(boundary), *this);
    if (end == forms::MultipartEnd::complete)
        co_await finish();
    else if (end == forms::MultipartEnd::malformed)
        co_await access::responseError(writer_, request_, 400, "invalid parameter");
    // Stopped: answered where it stopped.
}

}  // namespace

net::Task<void> upload(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const metrics::InProgress working(metrics::Work::upload);
    auto boundary = forms::multipartBoundary(request.header("Content-Type"));
    if (!boundary || !request.hasBody()) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    Upload job(share, writer, request);
    co_await job.run(std::move(*boundary));
}

}  // namespace nimb::api
