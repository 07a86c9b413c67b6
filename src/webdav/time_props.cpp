/*
 * Recognises the property names that stand for a modification time and turns their text into Unix
 * seconds. setsModTime picks the names; modTimeFrom relies on that choice, since it reads the
 * value of every name but DAV:lastmodified as an HTTP date.
 */
#include "webdav/time_props.hpp"

#include <charconv>

#include "base/textops.hpp"
#include "files/preconditions.hpp"
#include "webdav/xml_reader.hpp"

namespace nimb::webdav {

namespace {

constexpr std::string_view windowsNamespace = "urn:schemas-microsoft-com:";

bool isUnixSecondsProperty(const PropName& name) {
    return name.ns == davNamespace && name.name == "lastmodified";
}

}  // namespace

bool setsModTime(const PropName& name) {
    return (name.ns == windowsNamespace && name.name == "Win32LastModifiedTime") ||
           (name.ns == davNamespace && name.name == "getlastmodified") ||
           isUnixSecondsProperty(name);
}

std::optional<std::int64_t> modTimeFrom(const PropName& name, std::string_view value) {
    value = trimSpacesAndTabs(value);
    // Spaces are trimmed again after each line break, so indented text such as "\r\n  17\n" comes
    // down to "17".
    while (!value.empty() && (value.front() == '\r' || value.front() == '\n'))
        value = trimSpacesAndTabs(value.substr(1));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value = trimSpacesAndTabs(value.substr(0, value.size() - 1));
    if (!isUnixSecondsProperty(name)) return files::parseHttpDate(value);
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must take up the whole value: "17.5" stops at the point and is refused, as is one
    // too big for 64 bits.
    if (error != std::errc() || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return seconds;
}

}  // namespace nimb::webdav
