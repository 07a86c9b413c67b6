/*
 * Decides whether a conditional request ends early with 304 or 412, and otherwise whether its
 * Range may be used. Each conditional header is reduced to none, pass or fail, where none means
 * absent or unusable and lets evaluation move on to the next header. evaluatePreconditions
 * combines the results in a fixed order, and answerPreconditions sends the early answer.
 */
#include "base/prelude.hpp"

#include "files/preconditions.hpp"

#include <time.h>

#include <array>
#include <optional>
#include <string>

#include "base/textops.hpp"

namespace nimb::files {

namespace {

bool isGetOrHead(const net::Request& request) {
    return request.method() == "GET" || request.method() == "HEAD";
}

enum class Condition { none, pass, fail };

enum class Comparison { strong, weak };

// Whether the list of entity tags (or "*") in `value` names `tag`.
bool listNames(std::string_view value, std::string_view tag, bool exists, Comparison comparison) {
    // Settled before the tag is looked at, since "*" asks only for existence and holds for a
    // resource without a tag.
    if (value == "*") return exists;
    if (!exists || tag.empty()) return false;
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = trimSpacesAndTabs(value.substr(0, comma));
        // The last item has no comma: substr took all that was left, and the empty value ends the
        // loop.
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const bool weak = item.starts_with("W/");
        // With the tag "a" in quotes, an item W/"a" is passed over in a strong comparison; in a
        // weak one it loses its prefix and matches.
        if (weak && comparison == Comparison::strong) continue;
        if (weak) item.remove_prefix(2);
        if (item == tag) return true;
    }
    return false;
}

Condition ifMatch(const net::Request& request, std::string_view tag, bool exists) {
    std::string_view value = trimSpacesAndTabs(request.header("If-Match"));
    if (value.empty()) return Condition::none;
    return listNames(value, tag, exists, Comparison::strong) ? Condition::pass : Condition::fail;
}

Condition ifNoneMatch(const net::Request& request, std::string_view tag, bool exists) {
    std::string_view value = trimSpacesAndTabs(request.header("If-None-Match"));
    if (value.empty()) return Condition::none;
    // The reverse of ifMatch: finding the tag means the client already has this content, so the
    // condition fails.
    return listNames(value, tag, exists, Comparison::weak) ? Condition::fail : Condition::pass;
}

// True when the header holds a date and the file is not newer; nullopt when not usable.
std::optional<bool> notNewerThanHeader(const net::Request& request, std::string_view header,
                                       std::int64_t modTime) {
    std::string_view value = request.header(header);
    if (value.empty() || modTime == 0) return std::nullopt;
    auto date = parseHttpDate(trimSpacesAndTabs(value));
    if (!date) return std::nullopt;
    // Equal times count as not newer, so a client sending back the Last-Modified it was given gets
    // a 304.
    return modTime <= *date;
}

Condition ifUnmodifiedSince(const net::Request& request, std::int64_t modTime) {
    auto notNewer = notNewerThanHeader(request, "If-Unmodified-Since", modTime);
    if (!notNewer) return Condition::none;
    return *notNewer ? Condition::pass : Condition::fail;
}

Condition ifModifiedSince(const net::Request& request, std::int64_t modTime) {
    if (!isGetOrHead(request)) return Condition::none;
    auto notNewer = notNewerThanHeader(request, "If-Modified-Since", modTime);
    if (!notNewer) return Condition::none;
    return *notNewer ? Condition::fail : Condition::pass;
}

// If-Range with a date matches only the exact modification time; an entity tag only the
// current strong one.
bool ifRangeHolds(const net::Request& request, std::int64_t modTime, std::string_view tag) {
    std::string_view value = trimSpacesAndTabs(request.header("If-Range"));
    if (value.empty()) return true;
    // Compared whole, as a single tag and not a list.
    if (value.starts_with('"')) return !tag.empty() && value == tag;
    if (value.starts_with("W/") || modTime == 0) return false;
    auto date = parseHttpDate(value);
    return date && *date == modTime;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    if (text.size() > 64) return std::nullopt;
    std::string s(text);
    static constexpr std::array<const char*, 3> formats = {
        "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
        "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
        "%a %b %e %H:%M:%S %Y",       // asctime
    };
    for (const char* format : formats) {
        // Cleared for each format, since a failed attempt may leave some fields filled in.
        struct tm tm {};
        const char* end = strptime(s.c_str(), format, &tm);
        // The format must use up the whole text. timegm reads the fields as UTC whatever the local
        // zone: "Thu, 01 Jan 1970 00:01:00 GMT" gives 60.
        if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
    }
    return std::nullopt;
}

Preconditions evaluatePreconditions(const net::Request& request, std::int64_t modTime,
                                    std::string_view entityTag, bool exists) {
    Condition first = ifMatch(request, entityTag, exists);
    // The date counts only when If-Match is absent; a passing If-Match overrides an older date.
    if (first == Condition::none) first = ifUnmodifiedSince(request, modTime);
    if (first == Condition::fail) return {412, false};
    switch (ifNoneMatch(request, entityTag, exists)) {
        case Condition::fail:
            // A match spares a GET or HEAD the body, but must stop any other method from acting.
            return {isGetOrHead(request) ? 304u : 412u, false};
        case Condition::none:
            // Reached only without If-None-Match, which takes precedence over the date.
            if (ifModifiedSince(request, modTime) == Condition::fail) return {304, false};
            break;
        case Condition::pass:
            break;
    }
    return {0, isGetOrHead(request) && ifRangeHolds(request, modTime, entityTag)};
}

net::Task<void> answerPreconditions(net::ResponseWriter& writer, Preconditions preconditions) {
    if (preconditions.status == 304) {
        writer.removeHeader("Content-Type");
        writer.removeHeader("Content-Length");
        writer.writeHeader(304);
        co_await writer.finish();
        co_return;
    }
    co_await writer.send(preconditions.status, {});
}

}  // namespace nimb::files
