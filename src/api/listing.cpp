#include "api/listing.hpp"

#include <cerrno>
#include <charconv>
#include <ctime>

#include <fmt/format.h>
#include <sys/stat.h>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "api/caller.hpp"
#include "base/defs.hpp"
#include "base/errors.hpp"
#include "base/json_string.hpp"
#include "base/log.hpp"
#include "forms/forms.hpp"
#include "icons/icons.hpp"
#include "net/pool.hpp"

#include <boost/asio/post.hpp>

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

struct Listing {
    bool ok = false;
    std::error_code error;  // of the folder read, when that failed
    std::string document;
};

Listing readListing(const ListingInput& input) {
    struct stat st {};
    if (::stat(input.folderPath.c_str(), &st) != 0 && errno == ENOENT) return {};
    std::vector<fs::DirEntryStat> entries;
    auto onPool = [](std::function<void()> job) {
        boost::asio::post(net::blockingPool(), std::move(job));
    };
    if (auto error = fs::readDirEntries(input.folderPath, entries, onPool))
        return {false, error, {}};
    return {true, {}, listingDocument(input, entries)};
}

}  // namespace

std::string listingDocument(const ListingInput& input,
                            const std::vector<fs::DirEntryStat>& entries) {
    const access::Authority& registry = access::authority();
    const std::string top = access::getTopPath(input.cleanPath);
    const std::string currentMask = registry.getAccessMask(input.user, top);
    const std::string guestMask = registry.getAccessMask("", top);
    // Below the root every entry shares the folder's top-level directory; at the root each
    // entry is its own.
    const bool atRoot = top == "/";

    std::string doc;
    doc.reserve(64 + entries.size() * 160);
    doc.append("{\"currentMask\":\"").append(currentMask).append("\",\"files\":[");
    // One buffer for every entry's full path, for the icon.
    std::string entryPath = input.folderPath;
    if (!entryPath.ends_with('/')) entryPath.push_back('/');
    const std::size_t folderLength = entryPath.size();
    bool first = true;
    for (const auto& entry : entries) {
        const std::string mask =
            atRoot ? registry.getAccessMask(input.user, entry.name) : currentMask;
        if (mask.empty()) continue;
        if (!first) doc.push_back(',');
        first = false;
        doc.append("{\"name\":");
        appendJsonString(doc, entry.name);
        doc.append(entry.isDir ? ", \"dir\":true, \"size\":" : ", \"dir\":false, \"size\":");
        appendNumber(doc, entry.size);
        doc.append(", \"modified\":\"");
        appendLocalTime(doc, entry.modTime);
        doc.append("\", \"icon\":\"");
        entryPath.resize(folderLength);
        entryPath.append(entry.name);
        icons::appendFileIcon(doc, entryPath, entry.isDir, input.sharedRoot, input.previews);
        doc.append("\", \"mask\":\"").append(mask);
        doc.append("\",\"guestMask\":\"").append(guestMask).append("\"}");
    }
    doc.append("]}");
    return doc;
}

net::Task<void> listfile(net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string field = co_await forms::formValue(request, "filepath");
    ListingInput input;
    input.cleanPath = access::cleanClientPath(field);
    const auto folder = diskPathOf(input.cleanPath);
    if (!folder || leavesItsTopFolder(*folder)) {  // a link out of the share lists as nothing there
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    input.user = request.user();
    input.folderPath = *folder;
    input.sharedRoot = settings().path;
    input.previews = settings().imagePreview;
    // A folder of many thousands of entries takes a while to read: off the I/O thread.
    auto read = [input] { return readListing(input); };
    Listing listing = co_await net::blocking(std::move(read));
    if (isOutOfDescriptors(listing.error)) {
        NIMB_LOG_WARN("list '{}' fail: {}", input.folderPath, listing.error.message());
        co_await access::responseError(writer, request, 503, "too many open files");
        co_return;
    }
    if (!listing.ok) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    writer.setHeader("Content-Type", "application/json");
    co_await writer.send(200, listing.document);
}

}  // namespace nimb::api
