#include "api/listing.hpp"

#include <cerrno>
#include <ctime>

#include <fmt/format.h>
#include <sys/stat.h>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "api/caller.hpp"
#include "base/defs.hpp"
#include "icons/icons.hpp"
#include "net/forms.hpp"
#include "net/pool.hpp"

namespace nimb::api {

namespace {

// A JSON string: the quote, the backslash and control characters escaped, every other
// byte as it is.
void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendLocalTime(std::string& out, std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm local {};
    localtime_r(&when, &local);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
}

std::string joinName(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
    return path;
}

struct Listing {
    bool ok = false;
    std::string document;
};

Listing readListing(const ListingInput& input) {
    struct stat st {};
    if (::stat(input.folderPath.c_str(), &st) != 0 && errno == ENOENT) return {};
    std::vector<fs::DirEntryStat> entries;
    if (fs::readDirEntries(input.folderPath, entries)) return {};
    return {true, listingDocument(input, entries)};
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
    bool first = true;
    for (const auto& entry : entries) {
        const std::string mask =
            atRoot ? registry.getAccessMask(input.user, entry.name) : currentMask;
        if (mask.empty()) continue;
        if (!first) doc.push_back(',');
        first = false;
        doc.append("{\"name\":");
        appendJsonString(doc, entry.name);
        fmt::format_to(std::back_inserter(doc), ", \"dir\":{}, \"size\":{}, \"modified\":\"",
                       entry.isDir, entry.size);
        appendLocalTime(doc, entry.modTime);
        doc.append("\", \"icon\":\"");
        doc.append(icons::GetFileIcon(joinName(input.folderPath, entry.name), entry.isDir,
                                      input.sharedRoot, input.previews));
        doc.append("\", \"mask\":\"").append(mask);
        doc.append("\",\"guestMask\":\"").append(guestMask).append("\"}");
    }
    doc.append("]}");
    return doc;
}

net::Task<void> listfile(net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string field = co_await net::formValue(request, "filepath");
    ListingInput input;
    input.cleanPath = access::cleanClientPath(field);
    const auto folder = diskPathOf(input.cleanPath);
    if (!folder) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    input.user = callerName(request);
    input.folderPath = *folder;
    input.sharedRoot = settings().path;
    input.previews = settings().imagePreview;
    // A folder of many thousands of entries takes a while to read: off the I/O thread.
    auto read = [input = std::move(input)] { return readListing(input); };
    Listing listing = co_await net::blocking(std::move(read));
    if (!listing.ok) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    writer.setHeader("Content-Type", "application/json");
    co_await writer.send(200, listing.document);
}

}  // namespace nimb::api
