/*
 * Stateless text helpers for HTTP: decoding percent escapes, building a download header value,
 * naming status codes and normalising rooted paths. Failure to decode is reported through an empty
 * optional, leaving the caller to choose the answer. Path cleaning works purely on the text and
 * does not decode escapes, so a caller wanting "%2e" treated as a dot has to decode first.
 */
#include "net/httputil.hpp"

namespace nimb::net {

namespace {

// Returns -1 for anything but a hex digit, which percentDecode checks before combining two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, PlusSign plus) {
    // Most paths hold no escape: one scan and one copy.
    if (text.find_first_of(plus == PlusSign::space ? "%+" : "%") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus == PlusSign::space) {
            out.push_back(' ');
            continue;
        }
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 rejects it, while
        // "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a '/'. The output is not scanned again, so "%2B" stays a
        // '+' even where a bare '+' means a space.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string attachmentDisposition(std::string_view fileName) {
    std::string value = "attachment; filename=\"";
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Control
        // characters are replaced too, which keeps a line break from ending the header field
        // early, and a quote from ending the quoted string.
        const bool plain = byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
        value.push_back(plain ? c : '_');
    }
    value += "\"; filename*=UTF-8''";
    appendUnreservedEscaped(value, fileName);
    return value;
}

std::string_view statusText(unsigned status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        default:
            return "Unknown";
    }
}

std::string cleanRootedPath(std::string_view path, FolderSlash slash) {
    // `out` ends in a slash after every step, which both callbacks rely on.
    std::string out = "/";
    out.reserve(path.size() + 1);
    resolveSegments(
        path,
        [&out](std::string_view segment) {
            out.append(segment);
            out.push_back('/');
        },
        [&out] {
            // Starts the search before the trailing slash: "/a/b/" has size 5, the search from
            // index 3 finds index 2, and resizing to 3 leaves "/a/". A bare "/" is left alone.
            if (out.size() > 1) out.resize(out.rfind('/', out.size() - 2) + 1);
        });
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the last
    // segment.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const bool namesFolder = last.empty() || last == "." || last == "..";
    // "/a/../b/." has built "/b/" by now; its final "." keeps that slash with FolderSlash::keep,
    // while drop yields "/b". The root keeps its slash either way.
    if (out.size() > 1 && !(namesFolder && slash == FolderSlash::keep)) out.pop_back();
    return out;
}

}  // namespace nimb::net
