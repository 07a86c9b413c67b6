/*
 * Gathers formatted records in memory and appends them to the log file on a flush, once 64 KiB are
 * pending, before a roll and on destruction. Each record first makes sure the file is open, then
 * rolls and reopens it if it is full. The spdlog base sink holds its mutex around sink_it_ and
 * flush_, so the state they share takes no lock of its own.
 */
#include "base/rolling_file_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_io.hpp"

namespace nimb::log {

namespace {

constexpr std::size_t kPendingLimit = 64 * 1024;

// The roll number of "N.name", or 0 when the file name is not one.
std::uint64_t rollNumber(const std::string& fileName, const std::string& name) {
    auto dot = fileName.find('.');
    // Only the first dot splits, so the log's own name may hold dots: for "access.log",
    // "12.access.log" gives 12.
    if (dot == 0 || dot == std::string::npos || fileName.compare(dot + 1, std::string::npos, name))
        return 0;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        // Tested before multiplying, so neither number * 10 + 9 nor the + 1 in roll() can wrap.
        if (fileName[i] < '0' || fileName[i] > '9' || number > UINT64_MAX / 10 - 1) return 0;
        number = number * 10 + static_cast<std::uint64_t>(fileName[i] - '0');
    }
    return number;
}

}  // namespace

RollingFileSink::RollingFileSink(std::string path, std::uint64_t maxBytes, std::size_t maxRolled)
    : path_(std::move(path)), maxBytes_(maxBytes), maxRolled_(maxRolled) {
    auto slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

RollingFileSink::~RollingFileSink() {
    writePending();
}

// Reads errno, so it must be called before anything else can overwrite it.
void RollingFileSink::report(const char* what) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "log file '%s': %s: %s\n", path_.c_str(), what, std::strerror(errno));
}

bool RollingFileSink::ensureOpen() {
    if (fd_.get() >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd_.get() < 0) {
        report("cannot open");
        return false;
    }
    struct stat st {};
    // An existing file is continued, and its present length counts towards the limit.
    size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void RollingFileSink::roll() {
    // Pending bytes are already counted in the old file's size, so they are written before its
    // descriptor closes.
    writePending();
    fd_.reset();
    std::vector<std::uint64_t> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
        if (auto n = rollNumber(entry.path().filename().string(), name_)) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    const std::uint64_t next = numbers.empty() ? 1 : numbers.back() + 1;
    const std::string rolled = folder_ + "/" + std::to_string(next) + "." + name_;
    // If this fails, path_ still names the full file: the caller reopens it and goes on appending.
    if (::rename(path_.c_str(), rolled.c_str()) != 0) {
        report("cannot roll");
        return;
    }
    numbers.push_back(next);
    // With maxRolled_ 3 and numbers 1, 2, 3, 4, only i = 0 passes (0 + 3 < 4), so 1 is removed. A
    // subtraction would wrap when there are fewer files.
    for (std::size_t i = 0; i + maxRolled_ < numbers.size(); ++i) {
        const std::string oldest = folder_ + "/" + std::to_string(numbers[i]) + "." + name_;
        ::unlink(oldest.c_str());
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& message) {
    if (!ensureOpen()) return;
    // Checked before the record is added, so a file can pass maxBytes_ by its last record.
    if (size_ >= maxBytes_) {
        roll();
        if (!ensureOpen()) return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    pending_.append(formatted.data(), formatted.data() + formatted.size());
    size_ += formatted.size();
    if (pending_.size() >= kPendingLimit) writePending();
}

void RollingFileSink::flush_() {
    writePending();
}

void RollingFileSink::writePending() {
    bool written = pending_.size() == 0;
    if (!written && fd_.get() >= 0) {
        if (writeAll(fd_.get(), {pending_.data(), pending_.size()}))
            report("cannot write");
        else
            written = true;
    }
    if (written) reported_ = false;
    // Dropped even after a failed write, which keeps the buffer bounded while the file is
    // unwritable.
    pending_.clear();
}

}  // namespace nimb::log
