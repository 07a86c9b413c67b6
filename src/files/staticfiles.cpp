#include "base/prelude.hpp"

#include "files/staticfiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

#include "base/civil_time.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "base/markup_escape.hpp"
#include "base/url_escape.hpp"
#include "encoding/coding.hpp"
#include "files/byte_ranges.hpp"
#include "files/mime.hpp"
#include "files/preconditions.hpp"
#include "files/user_files.hpp"
#include "net/httputil.hpp"
#include "net/pool.hpp"

namespace nimb::files {

namespace {

net::Task<void> sendFileSystemError(net::ResponseWriter& writer, std::string path,
                                    std::error_code error) {
    const unsigned status = share::statusOf(error, share::Act::read);
    switch (status) {
        case 404:
            co_await writer.sendError(404, "404 page not found");
            break;
        case 403:
            co_await writer.sendError(403, "403 Forbidden");
            break;
        default:
            NIMB_LOG_WARN("serving {}: {}", path, error.message());
            co_await writer.sendError(status, fmt::format("{} {}", status, net::statusText(status)));
    }
}

// A relative reference to `name` that a browser cannot take for a scheme ("a:b").
std::string relativeReference(std::string_view name) {
    std::string escaped = escapePath(name);
    auto colon = escaped.find(':');
    if (colon != std::string::npos && colon < escaped.find('/')) escaped.insert(0, "./");
    return escaped;
}

// The last segment of `path`, trailing slashes ignored.
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path.substr(path.rfind('/') + 1);
}

net::Task<void> localRedirect(net::ResponseWriter& writer, const net::Request& request,
                              std::string location) {
    if (!request.rawQuery().empty()) {
        location += '?';
        location += request.rawQuery();
    }
    writer.setHeader("Location", location);
    co_await writer.send(301, {});
}

// A range of at most smallFileLimit bytes, copied into the output buffer with plain calls:
// the header and the body then leave in one write.
void copyRange(net::ResponseWriter& writer, const OpenFile& file, ByteRange range) {
    std::uint64_t done = 0;
    while (done < range.length) {
        std::span<char> space = writer.prepare(range.length - done);
        if (space.empty()) throw std::logic_error("response writer offered no buffer space");
        space = space.first(std::min<std::uint64_t>(space.size(), range.length - done));
        std::size_t count = file.readAt(range.start + done, space);
        writer.commit(count);
        if (count == 0) {
            // The header already promised more: the client can only learn of it by the
            // connection ending early.
            writer.closeAfter();
            throw std::runtime_error("file shrank while it was being sent");
        }
        done += count;
    }
}

// A larger range: content in memory written directly, a file by sendFile.
net::Task<void> sendLargeRange(net::ResponseWriter& writer, OpenFile file, ByteRange range) {
    if (file.inMemory())
        co_await writer.write(file.content().subspan(range.start, range.length));
    else
        co_await writer.sendFile(file.fd(), range.start, range.length);
}

net::Task<void> finishWithLargeRange(net::ResponseWriter& writer, OpenFile file, ByteRange range) {
    co_await sendLargeRange(writer, std::move(file), range);
    co_await writer.finish();
}

std::string contentRange(ByteRange range, std::uint64_t size) {
    return "bytes " + std::to_string(range.start) + "-" +
           std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

std::string randomBoundary() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device random;
    std::string boundary;
    for (int i = 0; i < 8; ++i) {
        unsigned value = random();
        for (int j = 0; j < 4; ++j, value >>= 8) {
            boundary.push_back(digits[value >> 4 & 15]);
            boundary.push_back(digits[value & 15]);
        }
    }
    return boundary;
}

// Not a coroutine: most answers are small files, answered with plain calls up to the write.
// What the returned task needs is passed to it by value.
net::Task<void> sendSingle(net::ResponseWriter& writer, OpenFile file, unsigned status,
                           ByteRange range) {
    writer.setHeader("Content-Length", std::to_string(range.length));
    writer.writeHeader(status);
    if (writer.bodySuppressed() || range.length == 0) return writer.finish();
    if (range.length > smallFileLimit) return finishWithLargeRange(writer, std::move(file), range);
    copyRange(writer, file, range);
    return writer.finish();
}

net::Task<void> sendMultipart(net::ResponseWriter& writer, OpenFile file, std::string contentType,
                              std::vector<ByteRange> ranges) {
    std::string boundary = randomBoundary();
    std::uint64_t size = file.info().size;
    std::vector<std::string> partHeaders;
    std::uint64_t length = 0;
    for (const ByteRange& range : ranges) {
        std::string header = partHeaders.empty() ? "--" : "\r\n--";
        header += boundary;
        header += "\r\nContent-Range: " + contentRange(range, size);
        header += "\r\nContent-Type: ";
        header += contentType;
        header += "\r\n\r\n";
        length += header.size() + range.length;
        partHeaders.push_back(std::move(header));
    }
    std::string closing = "\r\n--" + boundary + "--\r\n";
    length += closing.size();

    writer.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    writer.setHeader("Content-Length", std::to_string(length));
    writer.writeHeader(206);
    if (!writer.bodySuppressed()) {
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            co_await writer.write(partHeaders[i]);
            if (ranges[i].length > smallFileLimit)
                co_await sendLargeRange(writer, file, ranges[i]);
            else
                copyRange(writer, file, ranges[i]);
        }
        co_await writer.write(closing);
    }
    co_await writer.finish();
}

std::string_view contentTypeOf(const OpenFile& file, std::string_view name) {
    std::string_view byExtension = contentTypeByExtension(name);
    if (!byExtension.empty()) return byExtension;
    std::array<char, sniffLength> head;
    std::size_t count = file.readAt(0, head);
    return sniffContentType({head.data(), count});
}

// The ranges to honour, or nothing to send the whole file.
std::vector<ByteRange> rangesToServe(RangeRequest request, std::uint64_t size) {
    std::uint64_t total = 0;
    for (const ByteRange& range : request.ranges) total += range.length;
    if (request.ranges.size() > maxRanges || total > size) return {};
    return std::move(request.ranges);
}

// A user's markup file opens without the site's authority, unless the operator trusts
// every writer.
void confineUserMarkup(net::ResponseWriter& writer, std::string_view contentType) {
    if (!settings().markupTrusted && isMarkupType(contentType))
        writer.setHeader("Content-Security-Policy", markupPolicy);
}

// The entity tag of one form of content with stored codings: the content's tag, and the
// coding's name for a compressed form (RFC 9110 section 8.8.3: each form has its own).
void appendStoredTag(std::string& out, std::string_view tag, encoding::Coding coding) {
    out.push_back('"');
    out.append(tag);
    if (coding != encoding::Coding::identity) out.append("-").append(encoding::codingName(coding));
    out.push_back('"');
}

// Which form of the content goes out: a compressed copy when the client accepts one, the
// content itself for a range (ranges count in the content's bytes) and for the rest.
encoding::Coding chooseForm(const net::Request& request, const StoredCodings& codings) {
    if (request.hasHeader("Range")) return encoding::Coding::identity;
    return encoding::chooseCoding(request.header("Accept-Encoding"),
                                  {.gzip = codings.gzip != nullptr, .br = codings.br != nullptr});
}

net::Task<void> sendCompressed(net::ResponseWriter& writer, const StoredCodings& codings,
                               encoding::Coding coding, std::string_view contentType,
                               std::int64_t modTime) {
    const auto& form = coding == encoding::Coding::br ? codings.br : codings.gzip;
    writer.setHeader("Content-Type", contentType);
    writer.setHeader("Content-Encoding", encoding::codingName(coding));
    OpenFile compressed = OpenFile::inMemory(form, modTime);
    const std::uint64_t size = compressed.info().size;
    return sendSingle(writer, std::move(compressed), 200, {0, size});
}

// Not a coroutine, like sendSingle.
net::Task<void> serveContent(net::ResponseWriter& writer, const net::Request& request,
                             OpenFile file, std::string_view name, bool entityTags, bool userFile) {
    const FileInfo info = file.info();
    if (info.modTime != 0) appendHttpDate(writer.headerToFill("Last-Modified"), info.modTime);
    const StoredCodings* codings = file.codings().get();
    encoding::Coding coding = encoding::Coding::identity;
    if (codings != nullptr) {
        if (codings->any()) {
            writer.setHeader("Vary", "Accept-Encoding");
            coding = chooseForm(request, *codings);
        }
        appendStoredTag(writer.headerToFill("ETag"), codings->tag, coding);
    } else if (entityTags) {
        appendEntityTag(writer.headerToFill("ETag"), info);
    }
    const bool tagged = codings != nullptr || entityTags;
    const Preconditions preconditions =
        evaluatePreconditions(request, info.modTime, tagged ? writer.header("ETag") : "");
    if (preconditions.status != 0) return answerPreconditions(writer, preconditions);

    const std::string_view contentType = contentTypeOf(file, name);
    if (userFile) confineUserMarkup(writer, contentType);
    if (coding != encoding::Coding::identity)
        return sendCompressed(writer, *codings, coding, contentType, info.modTime);
    RangeRequest rangeRequest;
    if (preconditions.honourRange)
        rangeRequest = parseByteRanges(request.header("Range"), info.size);
    if (rangeRequest.kind == RangeRequest::Kind::unsatisfiable) {
        writer.setHeader("Content-Range", "bytes */" + std::to_string(info.size));
        return writer.sendError(416, "416 Requested Range Not Satisfiable");
    }
    std::vector<ByteRange> ranges = rangesToServe(std::move(rangeRequest), info.size);
    writer.setHeader("Accept-Ranges", "bytes");
    if (ranges.size() > 1)
        return sendMultipart(writer, std::move(file), std::string(contentType), std::move(ranges));
    writer.setHeader("Content-Type", contentType);
    if (ranges.empty()) return sendSingle(writer, std::move(file), 200, {0, info.size});
    writer.setHeader("Content-Range", contentRange(ranges.front(), info.size));
    return sendSingle(writer, std::move(file), 206, ranges.front());
}

// `linkPrefix` leads from the address the folder was asked by to the folder itself.
std::string listingPage(std::vector<DirEntry> entries, std::string_view linkPrefix) {
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string page = "<pre>\n";
    for (const DirEntry& entry : entries) {
        std::string name = entry.isDir ? entry.name + "/" : entry.name;
        page += "<a href=\"";
        appendMarkupEscaped(page, linkPrefix);
        appendMarkupEscaped(page, relativeReference(name));
        page += "\">";
        appendMarkupEscaped(page, name);
        page += "</a>\n";
    }
    page += "</pre>\n";
    return page;
}

net::Task<void> serveListing(net::ResponseWriter& writer, const net::Request& request,
                             const FileSystem& fs, OpenFile folder, std::string name,
                             const EntryFilter& shown) {
    std::int64_t modTime = folder.info().modTime;
    if (modTime != 0) appendHttpDate(writer.headerToFill("Last-Modified"), modTime);
    Preconditions preconditions = evaluatePreconditions(request, modTime);
    if (preconditions.status != 0) {
        co_await answerPreconditions(writer, preconditions);
        co_return;
    }
    // A folder of many entries takes a while to read: off the I/O thread. The job holds the
    // folder open; the file system lives as long as the routes, beyond the pools' jobs.
    struct Listed {
        std::error_code error;
        std::vector<DirEntry> entries;
    };
    auto read = [&fs, folder, path = name] {
        Listed listed;
        listed.error = fs.list(folder, path, listed.entries);
        return listed;
    };
    Listed listed = co_await net::blocking(std::move(read));
    if (listed.error) {
        co_await sendFileSystemError(writer, name, listed.error);
        co_return;
    }
    if (shown) {
        std::erase_if(listed.entries,
                      [&](const DirEntry& entry) { return !shown(request, name, entry.name); });
    }
    // A folder asked for without its final '/' (WebDAV serves it so): links go through it.
    const std::string linkPrefix = request.path().ends_with('/')
                                       ? std::string()
                                       : relativeReference(baseName(request.path())) + "/";
    std::string page = listingPage(std::move(listed.entries), linkPrefix);
    writer.setHeader("Content-Type", "text/html; charset=utf-8");
    if (!fs.ownContent()) writer.setHeader("Content-Security-Policy", folderListPolicy);
    co_await writer.send(200, page);
}

}  // namespace

// Not a coroutine, like sendSingle.
net::Task<void> serveFile(net::ResponseWriter& writer, net::Request& request, const FileSystem& fs,
                          std::string path, const EntryFilter& shown, bool entityTags) {
    if (!path.starts_with('/')) path.insert(0, 1, '/');
    if (path.find('\0') != std::string::npos) return writer.sendError(404, "404 page not found");
    if (path.ends_with("/index.html")) return localRedirect(writer, request, "./");
    std::string name = net::cleanRootedPath(path, net::FolderSlash::drop);

    OpenFile file;
    if (std::error_code error = fs.open(name, file))
        return sendFileSystemError(writer, std::move(name), error);
    const bool slashed = path.ends_with('/');
    if (file.info().isDir != slashed) {
        std::string location = file.info().isDir ? relativeReference(baseName(path)) + "/"
                                                 : "../" + escapePath(baseName(path));
        return localRedirect(writer, request, std::move(location));
    }
    const bool userFiles = !fs.ownContent();
    if (!file.info().isDir)
        return serveContent(writer, request, std::move(file), name, entityTags, userFiles);
    std::string indexName = (name == "/" ? std::string() : name) + "/index.html";
    OpenFile index;
    if (!fs.open(indexName, index) && !index.info().isDir)
        return serveContent(writer, request, std::move(index), indexName, entityTags, userFiles);
    return serveListing(writer, request, fs, std::move(file), std::move(name), shown);
}

net::Handler fileServer(std::shared_ptr<const FileSystem> fs, std::string param,
                        EntryFilter shown) {
    // Not a coroutine itself: the returned task holds only what serveFile copies, and the
    // handler (with `shown`) lives as long as the route table.
    return [fs = std::move(fs), param = std::move(param), shown = std::move(shown)](
               net::ResponseWriter& writer, net::Request& request,
               const net::Params& params) -> net::Task<void> {
        return serveFile(writer, request, *fs, std::string(params.get(param)), shown);
    };
}

}  // namespace nimb::files
